#pragma once

// Records what a system call received: the executable's own import table is pointed at a replacement for one
// imported function while the hook lives. Calls of the code under test go through that table, so the
// replacement sees exactly the arguments the code passes and can forward them to the system.

#include <windows.h>

#include <cstring>

namespace test_support {

class ImportHook {
public:
    // dll and function as the import table names them, e.g. "shell32.dll" and "ShellExecuteW".
    ImportHook(const char* dll, const char* function, const void* replacement)
    {
        slot_ = find_slot(dll, function);
        if (!slot_)
            return;
        original_ = reinterpret_cast<void*>(*slot_);
        write_slot(reinterpret_cast<ULONG_PTR>(replacement));
    }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;
    ~ImportHook()
    {
        if (slot_)
            write_slot(reinterpret_cast<ULONG_PTR>(original_));
    }

    bool installed() const { return slot_ != nullptr; }

    // The system's function, for the replacement to forward to.
    template <typename Function> Function original() const { return reinterpret_cast<Function>(original_); }

private:
    ULONG_PTR* slot_ = nullptr;
    void* original_ = nullptr;

    static ULONG_PTR* find_slot(const char* dll, const char* function)
    {
        auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (directory.VirtualAddress == 0)
            return nullptr;
        for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             import->Name != 0; ++import) {
            if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0)
                continue;
            // The names, in the same order as the addresses the loader wrote.
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
                base + (import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk));
            auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* by_name
                    = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
                    return reinterpret_cast<ULONG_PTR*>(&addresses->u1.Function);
            }
        }
        return nullptr;
    }

    void write_slot(ULONG_PTR value)
    {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    }
};

} // namespace test_support
