#pragma once
// The pages' two secret entries (bridge.tokens): kept outside page storage, each value sealed by
// the protected store, in one JSON file of the data folder that only the user can read.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/protected_store.h"

namespace qelvory {

inline constexpr std::string_view UPLOAD_TOKEN_NAME = "qelvory.uploadToken";
inline constexpr std::string_view DEVICE_TOKEN_NAME = "qelvory.deviceToken";
inline constexpr std::string_view PAGE_TOKENS_FILE_NAME = "page-tokens.json";

class PageTokenStore {
public:
    PageTokenStore(std::filesystem::path file, ProtectedStore& protector);

    // The stored value; the empty text when there is none. A value that is stored but cannot be
    // opened (the keyring away or locked) is an error, never the empty text. A damaged file is set
    // aside under another name, the call fails once with a text that names both files, and the
    // calls after it start from an empty file.
    Result<std::string> get(std::string_view name);
    // Stores the value; the empty text removes the entry. A failed protection fails with its text
    // and leaves the file as it was. A damaged file is set aside and a new one holds the value.
    Status set(std::string_view name, std::string_view value);

private:
    // The entries (name -> base64 of the sealed value); none when there is no file. A damaged file
    // is set aside here, and `set_aside` says so.
    Result<std::map<std::string, std::string>> read_entries(std::string& set_aside);

    std::filesystem::path file_;
    ProtectedStore& protector_;
    std::mutex mutex_;  // one reader or writer of the file at a time (calls come from the pool)
};

}  // namespace qelvory
