/*
 * Stores the upload and device tokens in one JSON file that maps each name to base64 of the
 * protected store's sealed value. Each get or set runs under the object's mutex, reading and
 * checking the whole file through read_entries. A file that is not such a map is renamed aside and
 * treated as empty. set rewrites the whole map after sealing the new value, and get unseals the
 * one it finds.
 */
#include "commands/page_tokens.h"

#include <span>

#include <nlohmann/json.hpp>

#include "core/file_read.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "media/base64.h"

namespace qelvory {

namespace {

Status known_name(std::string_view name) {
    // Only these two names are accepted; any other fails before the file is touched.
    if (name == UPLOAD_TOKEN_NAME || name == DEVICE_TOKEN_NAME) return {};
    return fail("unknown token name: " + std::string(name));
}

std::string damaged_text(const std::filesystem::path& file, const std::filesystem::path& aside) {
    return "the token file " + path_to_text(file) + " was damaged; it is kept as " + path_to_text(aside) +
           " and a new one was started";
}

// The first free name beside the file: <name>.damaged, then <name>.damaged-2, ...
std::filesystem::path aside_name(const std::filesystem::path& file) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        // The search stops at .damaged-1000, which is returned whether it exists or not.
        if (!std::filesystem::exists(aside, ec) || n == 1000) return aside;
    }
}

// A new file is made empty with the owner-only mode first: the atomic write keeps the mode it finds.
Status create_owner_only(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
    return create_private_file(file);
}

}  // namespace

PageTokenStore::PageTokenStore(std::filesystem::path file, ProtectedStore& protector)
    : file_(std::move(file)), protector_(protector) {}

Result<std::map<std::string, std::string>> PageTokenStore::read_entries(std::string& set_aside) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // No file means no entries; when the existence check itself fails, the read below reports the
    // failure.
    if (!std::filesystem::exists(file_, ec) && !ec) return entries;
    auto bytes = read_whole_file(file_);
    if (!bytes) return fail(bytes.error());
    // Damaged: not a JSON object of base64 texts (a write cut short, another program's edit).
    const nlohmann::json json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    bool damaged = json.is_discarded() || !json.is_object();
    for (auto it = json.begin(); !damaged && it != json.end(); ++it) {
        // One bad value marks the whole file damaged, and the entries gathered so far are dropped,
        // since an empty map is returned below.
        damaged = !it->is_string() || !base64_decode(it->get<std::string>());
        if (!damaged) entries[it.key()] = it->get<std::string>();
    }
    if (!damaged) return entries;

    // Kept for whoever wants to look into it; what it held cannot be read in any case.
    const std::filesystem::path aside = aside_name(file_);
    std::filesystem::rename(file_, aside, ec);
    if (ec) return fail("the token file is damaged: " + path_to_text(file_) + " (" + os_error_text(ec) + ")");
    // The caller learns of the move through set_aside: get reports it as a failure, while set goes
    // on and writes a new file holding only its own value.
    set_aside = damaged_text(file_, aside);
    log_line(set_aside);
    return std::map<std::string, std::string>();
}

Result<std::string> PageTokenStore::get(std::string_view name) {
    if (auto ok = known_name(name); !ok) return fail(ok.error());
    std::lock_guard lock(mutex_);
    std::string set_aside;
    auto entries = read_entries(set_aside);
    if (!entries) return fail(entries.error());
    // The file has been moved, so the next get finds no file and answers with an empty string.
    if (!set_aside.empty()) return fail(set_aside);
    auto it = entries->find(std::string(name));
    // A name with no entry reads as an empty string.
    if (it == entries->end()) return std::string();
    const auto sealed = base64_decode(it->second);
    // read_entries already checked that this base64 decodes, so sealed holds a value here.
    return protector_.unprotect(std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
}

Status PageTokenStore::set(std::string_view name, std::string_view value) {
    if (auto ok = known_name(name); !ok) return ok;
    std::lock_guard lock(mutex_);
    std::string set_aside;
    auto entries = read_entries(set_aside);
    if (!entries) return fail(entries.error());
    if (value.empty()) {
        // An empty value removes the entry; removing an absent one writes nothing.
        if (!entries->contains(std::string(name))) return {};
        entries->erase(std::string(name));
    } else {
        auto sealed = protector_.protect(value);
        if (!sealed) return fail(sealed.error());
        (*entries)[std::string(name)] =
            base64_encode(std::span(reinterpret_cast<const uint8_t*>(sealed->data()), sealed->size()));
    }
    if (auto made = create_owner_only(file_); !made) return made;
    const std::string text =
        nlohmann::json(*entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return write_whole_file(file_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace qelvory
