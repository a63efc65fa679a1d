#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/linux/glib_handles.h"
#include "platform/protected_store.h"

typedef struct _SecretService SecretService;

namespace qelvory {

// Seals values with XChaCha20-Poly1305 under one random 32-byte key per user. The key lives
// in the Secret Service (schema "com.qelvory.app.ProtectedStore"); when the session has no
// Secret Service, or it has no key and cannot take one without a prompt (no default
// collection, or a locked one), it lives in <data_folder>/protected-store.key, mode 0600.
// Once that file exists protect() seals with it; unprotect() opens with either key, so values
// sealed before the file was made still open. A new key is made only by protect() and only on
// those definite answers: a keyring that is away, slow or locked fails the call with
// KEYRING_UNAVAILABLE, and the next call asks again. Each keyring call is bounded by
// SECRET_SERVICE_TIMEOUT_MS and never prompts. The key is kept in this object once loaded.
//
// Sealed form: version byte 1, 24-byte random nonce, ciphertext with its 16-byte tag.
class LinuxProtectedStore : public ProtectedStore {
public:
    static constexpr int SECRET_SERVICE_TIMEOUT_MS = 3000;
    static constexpr std::string_view KEYRING_UNAVAILABLE =
        "the keyring that holds the protection key is locked or not answering";
    // A value that neither the key file nor a keyring opens while the session has no keyring: it
    // was sealed with the keyring's key, and opens again once the keyring runs.
    static constexpr std::string_view KEYRING_NOT_RUNNING = "the keyring that holds the protection key is not running";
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
    enum class KeyringAnswer { Found, NotFound, NoService };
    // These run with mutex_ held. The file's key, once read; false while there is no file.
    Result<bool> load_file_key();
    // The keyring's key, once found; a keyring that is away or locked is an error, never an answer.
    Result<KeyringAnswer> load_keyring_key(GObjectPtr<SecretService>& service);
    Result<Key> seal_key();

    std::filesystem::path data_folder_;
    std::mutex mutex_;
    std::optional<Key> file_key_;
    std::optional<Key> keyring_key_;
};

}  // namespace qelvory
