// Leaks on purpose, once the window's D-Bus thread runs, so that the address sanitizer's run of
// the real window can show that a leak of ours is still reported under its suppressions.
#include <cstdio>
#include <cstring>

#include "rtl/Cp1251.h"
#include "uFormMain.h"

// Not inlined, so the report names it.
[[gnu::noinline]] void PlantedLeak() {
    char* volatile block = new char[4096];
    std::memset(block, 'x', 4096);
    std::printf("planted %p\n", static_cast<void*>(block));
    block = nullptr;
}

int main() {
    Application->Initialize();
    Application->SetTitle("planted leak"_ansi);
    Application->CreateForm(ChatForm);
    PlantedLeak();
    Application->Terminate();
    Application->Run();
    return 0;
}
