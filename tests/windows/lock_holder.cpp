// A test-only Windows program that stands in for another conversion of a
// file, or for a user who renames it, while a program under test runs; and
// that tells and sets what the Windows programs are to keep of a file.
//
//   lock_holder hold FILE READY RELEASE
//       Opens FILE for reading and takes the byte-range lock that the
//       conversions take (exclusive, at 0xFFFFFFFE00000000, one byte);
//       then creates READY, waits until RELEASE exists, and lets go by
//       closing the file. Its handle grants delete sharing, so that it
//       keeps nobody from renaming the file: a rename refused meanwhile is
//       refused because of another handle.
//   lock_holder open FILE READY RELEASE
//       The same, but without the lock: another program that has the file
//       open, sharing it for reading, writing and deleting.
//   lock_holder move FROM TO
//       MoveFileA(FROM, TO).
//   lock_holder attributes FILE
//       GetFileAttributesA(FILE), as "attributes 0x20".
//   lock_holder set-attributes FILE HEX
//       SetFileAttributesA(FILE, HEX).
//   lock_holder link EXISTING NEW
//       CreateHardLinkA(NEW, EXISTING).
//   lock_holder identity FILE
//       The file's volume serial number, file index and number of links
//       (GetFileInformationByHandle), as "VOLUME:INDEX links N".
//
// Each writes what happened to stdout: "held", "moved", "set", "linked",
// what was asked for, or the step that failed and GetLastError's code
// ("error 32" for a sharing violation).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long long kLockOffset = 0xFFFFFFFE00000000ULL;
// Only there to end a helper that the test never releases.
constexpr DWORD kLongestHold = 120'000;
constexpr DWORD kPoll = 10;

int Failed(const char* step) {
    std::printf("%s: error %lu", step, GetLastError());
    return 1;
}

bool Exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int Hold(const char* file, const char* ready, const char* release, bool locked) {
    HANDLE handle =
        CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockOffset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32U);
    if (locked && LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                             &at) == FALSE) {
        const int result = Failed("lock");
        CloseHandle(handle);
        return result;
    }
    HANDLE signal =
        CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (signal == INVALID_HANDLE_VALUE) {
        const int result = Failed("ready");
        CloseHandle(handle);
        return result;
    }
    CloseHandle(signal);
    DWORD waited = 0;
    while (!Exists(release) && waited < kLongestHold) {
        Sleep(kPoll);
        waited += kPoll;
    }
    CloseHandle(handle);
    std::printf(waited < kLongestHold ? "held" : "never released");
    return 0;
}

int Move(const char* from, const char* to) {
    if (MoveFileA(from, to) == FALSE) {
        return Failed("move");
    }
    std::printf("moved");
    return 0;
}

int Attributes(const char* file) {
    const DWORD attributes = GetFileAttributesA(file);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Failed("attributes");
    }
    std::printf("attributes 0x%lx", attributes);
    return 0;
}

int SetAttributes(const char* file, const char* hex) {
    const DWORD attributes = std::strtoul(hex, nullptr, 16);
    if (SetFileAttributesA(file, attributes) == FALSE) {
        return Failed("set-attributes");
    }
    std::printf("set");
    return 0;
}

int Link(const char* existing, const char* name) {
    if (CreateHardLinkA(name, existing, nullptr) == FALSE) {
        return Failed("link");
    }
    std::printf("linked");
    return 0;
}

int Identity(const char* file) {
    HANDLE handle = CreateFileA(file, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL told = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (told == FALSE) {
        return Failed("identity");
    }
    std::printf("%lx:%lx%08lx links %lu", information.dwVolumeSerialNumber,
                information.nFileIndexHigh, information.nFileIndexLow, information.nNumberOfLinks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        return Hold(argv[2], argv[3], argv[4], true);
    }
    if (argc == 5 && std::strcmp(argv[1], "open") == 0) {
        return Hold(argv[2], argv[3], argv[4], false);
    }
    if (argc == 4 && std::strcmp(argv[1], "move") == 0) {
        return Move(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "attributes") == 0) {
        return Attributes(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "set-attributes") == 0) {
        return SetAttributes(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "link") == 0) {
        return Link(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "identity") == 0) {
        return Identity(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: lock_holder hold|open FILE READY RELEASE | move FROM TO | attributes FILE"
                 " | set-attributes FILE HEX | link EXISTING NEW | identity FILE\n");
    return 2;
}
