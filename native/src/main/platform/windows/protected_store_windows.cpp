/*
 * Each call wraps its input in a DATA_BLOB without copying it and calls DPAPI with no entropy,
 * description or prompt. The result is then copied into a string before the system's buffer is
 * wiped and freed.
 */
#include "platform/windows/protected_store_windows.h"

#include <windows.h>
#include <dpapi.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The output blob's bytes, freed with LocalFree as the system asks.
std::string take(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The unprotected text is zeroed in the system's buffer before that buffer is freed, so only
    // the returned string still holds it.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

Result<std::string> WindowsProtectedStore::protect(std::string_view plain) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(last_error_text());
    return take(out);
}

Result<std::string> WindowsProtectedStore::unprotect(std::string_view sealed) {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(last_error_text());
    return take(out);
}

}  // namespace qelvory::win
