// A test-only Windows program that stands in for another conversion of a
// file, or for a user who renames it, while a program under test runs.
//
//   lock_holder hold FILE READY RELEASE
//       Opens FILE for reading and takes the byte-range lock that the
//       conversions take (exclusive, at 0xFFFFFFFE00000000, one byte);
//       then creates READY, waits until RELEASE exists, and lets go by
//       closing the file. Its handle grants delete sharing, so that it
//       keeps nobody from renaming the file: a rename refused meanwhile is
//       refused because of another handle.
//   lock_holder move FROM TO
//       MoveFileA(FROM, TO).
//
// Each writes what happened to stdout: "held", "moved", or the step that
// failed and GetLastError's code ("error 32" for a sharing violation).
#include <windows.h>

#include <cstdio>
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

int Hold(const char* file, const char* ready, const char* release) {
    HANDLE handle =
        CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockOffset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32U);
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ==
        FALSE) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        return Hold(argv[2], argv[3], argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], "move") == 0) {
        return Move(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: lock_holder hold FILE READY RELEASE | move FROM TO\n");
    return 2;
}
