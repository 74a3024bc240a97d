/*
 * Walks a file's access list and names the SID of each plain allow entry that belongs to neither
 * the current user nor the local system account. SIDs are compared in binary form and turned into
 * text only for the message. A list that is absent or cannot be read gives text as well, so that
 * neither case looks like a private file.
 */
#include "tests/support/file_access.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace kestrova::test {

namespace {

// For memory that the Windows calls below allocate and leave to the caller to free with LocalFree:
// the security descriptor and the SID text.
struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Queries the token twice: first without a buffer to learn the size, then with one that large. The
// SID lies inside that buffer, so its bytes are copied out before the buffer goes.
std::vector<unsigned char> currentUserSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

std::string sidText(PSID sid)
{
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    // Frees the Windows string once the returned std::string has been built from it.
    const std::unique_ptr<char, LocalDeleter> owned(text);
    return text;
}

} // namespace

std::string accessOfOthers(const std::filesystem::path& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(
            path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return "cannot read the access list of " + path.string();
    // dacl points into the descriptor, so the descriptor must stay alive until the loop is done.
    const std::unique_ptr<void, LocalDeleter> owned(descriptor);
    // A null list grants everyone full access. A list with no entries grants nobody access, skips
    // the loop and gives the empty result.
    if (!dacl)
        return "no access list: everyone may open it";
    auto user = currentUserSid();
    std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = static_cast<DWORD>(system.size());
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize);
    std::string others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID is stored in place from SidStart on. This layout holds for the entry type
        // checked above, so other types must be skipped before the cast.
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        if (!EqualSid(sid, user.data()) && !EqualSid(sid, system.data()))
            others += (others.empty() ? "allowed for " : ", ") + sidText(sid);
    }
    return others;
}

} // namespace kestrova::test
