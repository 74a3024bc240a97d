#include "platform/private_files.hpp"

#include "platform/random_bytes.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kestrova::platform {

namespace {

// The calling thread's last system error: call it before anything else can change that.
Error lastFailure(const char* doing, const std::string& path)
{
    const auto error = static_cast<int>(GetLastError());
    return failure(std::string("cannot ") + doing + " " + path + ": " + std::system_category().message(error));
}

struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The current user's security identifier, as text ("S-1-5-21-…").
std::wstring currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    const std::unique_ptr<wchar_t, LocalDeleter> owned(text);
    return text;
}

// Full access for the current user only; "P" keeps the parent folder's entries out.
class PrivateAccess {
public:
    PrivateAccess()
    {
        const auto user = currentUser();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!user.empty()
            && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                (L"D:P(A;OICI;FA;;;" + user + L")").c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            descriptor_.reset(descriptor);
        attributes_.lpSecurityDescriptor = descriptor_.get();
    }
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    std::unique_ptr<void, LocalDeleter> descriptor_;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

} // namespace

Result<std::filesystem::path> makePrivateFolder(const std::string& prefix)
{
    PrivateAccess access;
    if (!access.attributes())
        return lastFailure("describe the access of", prefix);
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error)
        return failure("cannot find the temporary folder: " + error.message());
    const auto suffix = randomHex(8);
    if (!suffix)
        return failure("cannot name a private folder: the random source failed");
    auto folder = base / (prefix + *suffix);
    if (!CreateDirectoryW(folder.c_str(), access.attributes()))
        return lastFailure("make the folder", folder.string());
    return folder;
}

Result<> makePrivateFolderAt(const std::filesystem::path& folder)
{
    PrivateAccess access;
    if (!access.attributes())
        return lastFailure("describe the access of", folder.string());
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (!CreateDirectoryW(folder.c_str(), access.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
        return lastFailure("make the folder", folder.string());
    return {};
}

Result<> writePrivateFile(const std::filesystem::path& file, std::string_view text)
{
    PrivateAccess access;
    if (!access.attributes())
        return lastFailure("describe the access of", file.string());
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastFailure("create", file.string());
    DWORD written = 0;
    const bool ok
        = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    auto result = ok ? Result<>() : lastFailure("write", file.string());
    CloseHandle(handle);
    return result;
}

} // namespace kestrova::platform
