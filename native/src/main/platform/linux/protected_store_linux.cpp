#include "platform/linux/protected_store_linux.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/os_error.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/unique_fd.h"

namespace qelvory {
namespace {

constexpr uint8_t SEALED_VERSION = 1;
constexpr size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char* KEY_ATTRIBUTE = "kind";
constexpr const char* KEY_ATTRIBUTE_VALUE = "data-key";
constexpr const char* KEY_LABEL = "Qelvory data protection key";
// After the cancel, how long libsecret gets to wind down before the call is abandoned.
constexpr int CANCEL_GRACE_MS = 250;

const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.qelvory.app.ProtectedStore";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {KEY_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// One libsecret call run to its end on a private main context, bounded in time: a Secret
// Service that never answers (or shows a prompt nobody answers) must not hold the event loop.
struct PendingCall {
    GObjectPtr<GAsyncResult> result;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    bool abandoned = false;
};

using SecretValuePtr = GlibPtr<SecretValue, secret_value_unref>;

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<PendingCall*>(data)->result = g_object_share(result);
}

gboolean on_deadline(gpointer data) {
    g_cancellable_cancel(static_cast<PendingCall*>(data)->cancellable.get());
    return G_SOURCE_REMOVE;
}

gboolean on_give_up(gpointer data) {
    static_cast<PendingCall*>(data)->abandoned = true;
    return G_SOURCE_REMOVE;
}

// Starts the call through start(cancellable, callback, data) and waits for it. Gives the
// finished result or null when it was abandoned.
template <class Start>
GObjectPtr<GAsyncResult> run_bounded(Start start) {
    GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    auto call = std::make_unique<PendingCall>();
    start(call->cancellable.get(), on_call_done, call.get());

    const GSourcePtr deadline(g_timeout_source_new(LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS));
    g_source_set_callback(deadline.get(), on_deadline, call.get(), nullptr);
    g_source_attach(deadline.get(), context.get());
    const GSourcePtr give_up(g_timeout_source_new(LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS + CANCEL_GRACE_MS));
    g_source_set_callback(give_up.get(), on_give_up, call.get(), nullptr);
    g_source_attach(give_up.get(), context.get());

    while (!call->result && !call->abandoned) g_main_context_iteration(context.get(), TRUE);

    g_source_destroy(deadline.get());
    g_source_destroy(give_up.get());
    g_main_context_pop_thread_default(context.get());
    if (!call->result) {
        // The call may still finish on this context; leave it and its state alive for that.
        call.release();
        context.release();
        return nullptr;
    }
    return std::move(call->result);
}

// What the keyring said about our key. Only NotFound and NoService are definite answers that
// allow a new key: Unavailable (no bus, a time-out, a locked item, any other error) may change
// on the next call, and a key made then would orphan every value sealed with the kept one.
enum class Lookup { Found, NotFound, NoService, Unavailable };

// A connection of our own to the Secret Service, never one that prompts.
Lookup open_service(GObjectPtr<SecretService>& out) {
    const GObjectPtr<GAsyncResult> result = run_bounded([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    });
    if (!result) return Lookup::Unavailable;
    GErrorSlot error;
    GObjectPtr<SecretService> service(secret_service_open_finish(result.get(), error.out()));
    if (error) {
        // The bus answered that nothing provides the Secret Service and nothing can start one.
        const bool none = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        return none ? Lookup::NoService : Lookup::Unavailable;
    }
    out = std::move(service);
    return Lookup::Found;
}

// Searches without unlocking: a locked keyring answers at once instead of showing a prompt.
Lookup find_key_in_keyring(SecretService* service, std::string& text) {
    const GHashTablePtr attributes(
        secret_attributes_build(key_schema(), KEY_ATTRIBUTE, KEY_ATTRIBUTE_VALUE, nullptr));
    const GObjectPtr<GAsyncResult> result = run_bounded([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_search(service, key_schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, c, cb, data);
    });
    if (!result) return Lookup::Unavailable;
    GErrorSlot error;
    GList* items = secret_service_search_finish(service, result.get(), error.out());
    if (error) return Lookup::Unavailable;
    Lookup found = items ? Lookup::Unavailable : Lookup::NotFound;
    for (GList* i = items; i && found != Lookup::Found; i = i->next) {
        auto* item = static_cast<SecretItem*>(i->data);
        if (secret_item_get_locked(item)) continue;
        if (const SecretValuePtr value{secret_item_get_secret(item)}) {
            if (const gchar* t = secret_value_get_text(value.get())) {
                text = t;
                found = Lookup::Found;
            }
        }
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

// Stores only into an unlocked default collection: unlocking would mean a prompt.
bool store_key_in_keyring(SecretService* service, const std::string& text) {
    const GObjectPtr<GAsyncResult> found = run_bounded([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
    });
    if (!found) return false;
    const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(found.get(), nullptr));
    if (!collection || secret_collection_get_locked(collection.get())) return false;

    const GHashTablePtr attributes(
        secret_attributes_build(key_schema(), KEY_ATTRIBUTE, KEY_ATTRIBUTE_VALUE, nullptr));
    const SecretValuePtr value(secret_value_new(text.c_str(), -1, "text/plain"));
    const GObjectPtr<GAsyncResult> stored = run_bounded([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_store(service, key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, KEY_LABEL,
                             value.get(), c, cb, data);
    });
    if (!stored) return false;
    GErrorSlot error;
    return secret_service_store_finish(service, stored.get(), error.out());
}

std::string key_to_text(const uint8_t* key, size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), key, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool key_from_text(const std::string& text, uint8_t* key, size_t size) {
    size_t len = 0;
    return sodium_base642bin(key, size, text.data(), text.size(), nullptr, &len, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           len == size;
}

enum class FileRead { Read, Missing };

Result<FileRead> read_key_file(const std::filesystem::path& path, uint8_t* key, size_t size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) return FileRead::Missing;
        return fail(os_error_text(errno));
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // Only this user may read the key; tighten a mode that someone widened.
    if ((st.st_mode & 077) != 0) fchmod(fd.get(), 0600);
    ssize_t n = 0;
    uint8_t buf[64];
    size_t got = 0;
    while ((n = ::read(fd.get(), buf + got, sizeof buf - got)) > 0) got += static_cast<size_t>(n);
    const int e = errno;
    fd.reset();
    if (n < 0) return fail(os_error_text(e));
    bool ok = S_ISREG(st.st_mode) && st.st_uid == geteuid() && got == size;
    if (ok) std::memcpy(key, buf, size);
    sodium_memzero(buf, sizeof buf);
    if (!ok) return fail("protected store key file is damaged: " + path.string());
    return FileRead::Read;
}

// Writes the key under a temporary name, then links it into place, so a reader never sees a
// half-written key and a key that another process placed first wins.
Result<FileRead> write_key_file(const std::filesystem::path& path, uint8_t* key, size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
    std::filesystem::path tmp = path;
    tmp += "." + std::to_string(getpid()) + ".tmp";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(os_error_text(errno));
    fchmod(fd.get(), 0600);
    bool written = ::write(fd.get(), key, size) == static_cast<ssize_t>(size) && fsync(fd.get()) == 0;
    int e = errno;
    fd.reset();
    if (!written) {
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    e = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (e == EEXIST) return read_key_file(path, key, size);
        return fail(os_error_text(e));
    }
    return FileRead::Read;
}

}  // namespace

LinuxProtectedStore::LinuxProtectedStore(std::filesystem::path data_folder)
    : data_folder_(std::move(data_folder)) {}

LinuxProtectedStore::~LinuxProtectedStore() {
    if (file_key_) sodium_memzero(file_key_->data(), file_key_->size());
    if (keyring_key_) sodium_memzero(keyring_key_->data(), keyring_key_->size());
}

Result<bool> LinuxProtectedStore::load_file_key() {
    if (file_key_) return true;
    Key key{};
    auto read = read_key_file(key_file(), key.data(), key.size());
    if (!read) return fail(read.error());
    if (*read == FileRead::Missing) return false;
    file_key_ = key;
    sodium_memzero(key.data(), key.size());
    return true;
}

Result<LinuxProtectedStore::KeyringAnswer> LinuxProtectedStore::load_keyring_key(GObjectPtr<SecretService>& service) {
    if (keyring_key_) return KeyringAnswer::Found;
    Lookup found = open_service(service);
    std::string text;
    if (found == Lookup::Found) found = find_key_in_keyring(service.get(), text);
    switch (found) {
        case Lookup::Found: {
            Key key{};
            bool ok = key_from_text(text, key.data(), key.size());
            sodium_memzero(text.data(), text.size());
            if (!ok) return fail("protected store key in the Secret Service is damaged");
            keyring_key_ = key;
            sodium_memzero(key.data(), key.size());
            return KeyringAnswer::Found;
        }
        case Lookup::NotFound: return KeyringAnswer::NotFound;
        case Lookup::NoService: return KeyringAnswer::NoService;
        case Lookup::Unavailable: break;
    }
    return fail(std::string(KEYRING_UNAVAILABLE));
}

Result<LinuxProtectedStore::Key> LinuxProtectedStore::seal_key() {
    auto file = load_file_key();
    if (!file) return fail(file.error());
    if (*file) return *file_key_;
    GObjectPtr<SecretService> service;
    auto answer = load_keyring_key(service);
    if (!answer) return fail(answer.error());
    if (*answer == KeyringAnswer::Found) return *keyring_key_;

    // The keyring answered for certain that it has no key: the first one is made now.
    Key key{};
    randombytes_buf(key.data(), key.size());
    if (*answer == KeyringAnswer::NotFound) {
        std::string text = key_to_text(key.data(), key.size());
        bool stored = store_key_in_keyring(service.get(), text);
        sodium_memzero(text.data(), text.size());
        if (stored) {
            keyring_key_ = key;
            sodium_memzero(key.data(), key.size());
            return *keyring_key_;
        }
    }
    // write_key_file reads back a key that another process placed first.
    auto written = write_key_file(key_file(), key.data(), key.size());
    if (!written) {
        sodium_memzero(key.data(), key.size());
        return fail(written.error());
    }
    file_key_ = key;
    sodium_memzero(key.data(), key.size());
    return *file_key_;
}

Result<std::string> LinuxProtectedStore::protect(std::string_view plain) {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    std::lock_guard lock(mutex_);
    auto k = seal_key();
    if (!k) return fail(k.error());
    std::string sealed(1 + NONCE_BYTES + plain.size() + TAG_BYTES, '\0');
    auto* out = reinterpret_cast<uint8_t*>(sealed.data());
    out[0] = SEALED_VERSION;
    randombytes_buf(out + 1, NONCE_BYTES);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + NONCE_BYTES, &len,
                                               reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                               out, 1, nullptr, out + 1, k->data());
    sodium_memzero(k->data(), k->size());
    return sealed;
}

namespace {

std::optional<std::string> open_with(std::string_view sealed, const uint8_t* key) {
    const auto* in = reinterpret_cast<const uint8_t*>(sealed.data());
    std::string plain(sealed.size() - 1 - NONCE_BYTES - TAG_BYTES, '\0');
    unsigned long long len = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(plain.data()), &len, nullptr,
                                                        in + 1 + NONCE_BYTES, sealed.size() - 1 - NONCE_BYTES, in, 1,
                                                        in + 1, key);
    if (rc != 0) return std::nullopt;
    plain.resize(static_cast<size_t>(len));
    return plain;
}

}  // namespace

// Tries the key file's key, then the keyring's: a value sealed with either opens, so a key file
// made while the keyring was away does not orphan what the keyring's key sealed before.
Result<std::string> LinuxProtectedStore::unprotect(std::string_view sealed) {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    const auto* in = reinterpret_cast<const uint8_t*>(sealed.data());
    if (sealed.size() < 1 + NONCE_BYTES + TAG_BYTES || in[0] != SEALED_VERSION)
        return fail("not a protected value");
    std::lock_guard lock(mutex_);
    auto file = load_file_key();
    if (!file) return fail(file.error());
    if (*file)
        if (auto plain = open_with(sealed, file_key_->data())) return *plain;
    GObjectPtr<SecretService> service;
    auto answer = load_keyring_key(service);
    if (!answer) return fail(answer.error());
    if (*answer == KeyringAnswer::NoService) return fail(std::string(KEYRING_NOT_RUNNING));
    if (*answer != KeyringAnswer::Found) {
        if (!*file) return fail("no protected store key exists yet");
        return fail("protected value cannot be opened by this user");
    }
    if (auto plain = open_with(sealed, keyring_key_->data())) return *plain;
    return fail("protected value cannot be opened by this user");
}

}  // namespace qelvory
