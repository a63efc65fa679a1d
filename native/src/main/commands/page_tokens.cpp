#include "commands/page_tokens.h"

#include <span>

#include <nlohmann/json.hpp>

#include "core/file_read.h"
#include "core/file_write.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "media/base64.h"

namespace qelvory {

namespace {

Status known_name(std::string_view name) {
    if (name == UPLOAD_TOKEN_NAME || name == DEVICE_TOKEN_NAME) return {};
    return fail("unknown token name: " + std::string(name));
}

// The file's entries: name -> base64 of the sealed value. A missing file has none.
Result<nlohmann::json> read_entries(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return nlohmann::json::object();
    auto bytes = read_whole_file(file);
    if (!bytes) return fail(bytes.error());
    nlohmann::json entries = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (entries.is_discarded() || !entries.is_object()) return fail("the token file is damaged: " + path_to_text(file));
    return entries;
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

Result<std::string> PageTokenStore::get(std::string_view name) {
    if (auto ok = known_name(name); !ok) return fail(ok.error());
    std::lock_guard lock(mutex_);
    auto entries = read_entries(file_);
    if (!entries) return fail(entries.error());
    auto it = entries->find(std::string(name));
    if (it == entries->end() || !it->is_string()) return std::string();
    auto sealed = base64_decode(it->get<std::string>());
    if (!sealed) return fail("the token file is damaged: " + path_to_text(file_));
    return protector_.unprotect(std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
}

Status PageTokenStore::set(std::string_view name, std::string_view value) {
    if (auto ok = known_name(name); !ok) return ok;
    std::lock_guard lock(mutex_);
    auto entries = read_entries(file_);
    if (!entries) return fail(entries.error());
    if (value.empty()) {
        if (!entries->contains(std::string(name))) return {};
        entries->erase(std::string(name));
    } else {
        auto sealed = protector_.protect(value);
        if (!sealed) return fail(sealed.error());
        (*entries)[std::string(name)] =
            base64_encode(std::span(reinterpret_cast<const uint8_t*>(sealed->data()), sealed->size()));
    }
    if (auto made = create_owner_only(file_); !made) return made;
    const std::string text = entries->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return write_whole_file(file_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace qelvory
