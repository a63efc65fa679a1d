#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/protected_store.h"

namespace qelvory {

// Seals values with XChaCha20-Poly1305 under one random 32-byte key per user. The key lives
// in the Secret Service (schema "com.qelvory.app.ProtectedStore"); when no Secret Service
// answers within SECRET_SERVICE_TIMEOUT_MS it lives in <data_folder>/protected-store.key,
// mode 0600. Once that file exists it is the key, so values stay readable whichever way the
// key was first kept. The key is loaded on first use and kept in this object.
//
// Sealed form: version byte 1, 24-byte random nonce, ciphertext with its 16-byte tag.
class LinuxProtectedStore : public ProtectedStore {
public:
    static constexpr int SECRET_SERVICE_TIMEOUT_MS = 5000;
    static constexpr const char* KEY_FILE_NAME = "protected-store.key";

    explicit LinuxProtectedStore(std::filesystem::path data_folder);
    ~LinuxProtectedStore() override;
    LinuxProtectedStore(const LinuxProtectedStore&) = delete;
    LinuxProtectedStore& operator=(const LinuxProtectedStore&) = delete;

    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;

    std::filesystem::path key_file() const { return data_folder_ / KEY_FILE_NAME; }

private:
    using Key = std::array<uint8_t, 32>;
    Result<Key> key();
    Result<Key> load_key();

    std::filesystem::path data_folder_;
    std::mutex mutex_;
    std::optional<Key> key_;
};

}  // namespace qelvory
