// A failing receive for the Windows suite, over the system's own Winsock: this executable's
// import of recvfrom is pointed at a wrapper that makes the real call and then, once armed, turns
// one received datagram on a thread other than the test's into a failure with the given code. So
// a test makes the receive thread's blocked call fail on cue by sending it one datagram, as the
// Linux suite does with its link-time wrappers. closesocket is counted the same way, for tests
// of which socket a failure closes, and when.
#pragma once

#include <atomic>

#include "Win32.h"
#include "sockets/winsock.h"

namespace win {

using RecvFromCall = int(WINAPI*)(SOCKET, char*, int, int, sockaddr*, int*);

inline std::atomic<int> gReceiveFailure{0};
inline DWORD gTestThread = 0;
inline RecvFromCall gRealRecvFrom = nullptr;
using CloseSocketCall = int(WINAPI*)(SOCKET);
inline CloseSocketCall gRealCloseSocket = nullptr;
inline std::atomic<long> gCloses{0};

inline int WINAPI CountedCloseSocket(SOCKET socket) {
    ++gCloses;
    return gRealCloseSocket(socket);
}

inline int WINAPI FailingRecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    const int received = gRealRecvFrom(socket, buffer, length, flags, from, fromLength);
    if (received < 0 || GetCurrentThreadId() == gTestThread) return received;
    const int code = gReceiveFailure.exchange(0);
    if (code == 0) return received;
    WSASetLastError(code);
    return SOCKET_ERROR;
}

// Points this executable's import `name` from `module` at `replacement`; returns what it held,
// or null when the executable imports no such name.
inline void* ReplaceImport(const char* module, const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), module) != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            void* original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return original;
        }
    }
    return nullptr;
}

// Call once, on the test's thread, before any receive thread runs. False when recvfrom or
// closesocket is not imported by name from wsock32, so the fault could never be reached.
inline bool InstallReceiveFailure() {
    if (gRealRecvFrom) return true;
    gTestThread = GetCurrentThreadId();
    gRealRecvFrom = reinterpret_cast<RecvFromCall>(
        ReplaceImport("wsock32.dll", "recvfrom", reinterpret_cast<void*>(&FailingRecvFrom)));
    gRealCloseSocket = reinterpret_cast<CloseSocketCall>(
        ReplaceImport("wsock32.dll", "closesocket", reinterpret_cast<void*>(&CountedCloseSocket)));
    return gRealRecvFrom != nullptr && gRealCloseSocket != nullptr;
}

// How many sockets have been closed so far.
inline long Closes() { return gCloses.load(); }

// The next datagram the receive thread takes fails with `code` instead.
inline void FailNextReceive(int code) { gReceiveFailure = code; }

}  // namespace win
