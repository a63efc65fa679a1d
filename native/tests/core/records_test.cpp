/*
 * Checks the JSON text made from snapshot records, frozen frames and path payloads: members come
 * in a fixed order with no spaces, absent optionals print as null, and ill-formed UTF-8 is
 * replaced.
 */
#include <gtest/gtest.h>

#include "core/records.h"

namespace qelvory {

TEST(RecordsJson, SnapRecordHasMembersInOrderWithoutWhiteSpace) {
    SnapRecord r{"/p/snap \"a\"\\é.png", "2024-05-04T09:07:03.045+02:00", 400, 300, std::nullopt, std::nullopt, true};
    EXPECT_EQ(snap_record_to_json(r),
              R"({"path":"/p/snap \"a\"\\é.png","created_at":"2024-05-04T09:07:03.045+02:00","width":400,)"
              R"("height":300,"remote_url":null,"delete_token":null,"clipboard":true})");
    r.remote_url = "https://x/y";
    // The token ends in a real newline, which must come out as the two characters backslash and n.
    r.delete_token = "tok\n";
    r.clipboard = false;
    r.width = 4294967295u;
    EXPECT_NE(snap_record_to_json(r).find(R"("width":4294967295,)"), std::string::npos);
    EXPECT_NE(snap_record_to_json(r).find(R"("remote_url":"https://x/y","delete_token":"tok\n","clipboard":false})"),
              std::string::npos);
}

TEST(RecordsJson, FrozenFrameAndPathPayload) {
    EXPECT_EQ(frozen_frame_to_json({"data:image/png;base64,AAAA", 1920, 1080}),
              R"({"data_url":"data:image/png;base64,AAAA","width":1920,"height":1080})");
    EXPECT_EQ(path_payload_to_json("/a/b.png"), R"({"path":"/a/b.png"})");
}

TEST(RecordsJson, IllFormedUtf8BecomesReplacementCharacter) {
    // The byte FF is never valid in UTF-8, so it becomes EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(path_payload_to_json("/a/\xff.png"), "{\"path\":\"/a/\xEF\xBF\xBD.png\"}");
}

}  // namespace qelvory
