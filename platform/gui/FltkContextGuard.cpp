// The toolkit's use of an input context it failed to make. When a window takes the keyboard, the toolkit
// lets go of its input context, makes a new one and gives it its window, without looking whether the
// making succeeded: an input method that answers everything up to that making and then stops (the making
// given up at our bound) would have Xlib read the values of no context, and the process would end. The
// toolkit's library reaches Xlib's setting of a context's values through its own table of imported
// functions: that entry is pointed at a guard that lets a null context pass as a failed setting (and
// notes it), and hands every other call to Xlib unchanged. The entry is given back what it held before
// this module can go.
//
// A library the loader binds lazily holds, until its first call of a function, the address of its own
// stub in its table of calls there (the stub has the loader look the function up and write the entry).
// Such an entry is guarded too: the guard forwards to Xlib's function as our own calls reach it, and the
// stub's address is put back at the end, so the loader binds the entry as usual at the toolkit's next
// call. The loader writes an entry only when a call goes through the stub: the toolkit is used on the
// host's thread alone, the one that puts the guard in and takes it out between the toolkit's calls, so
// no lookup of that entry is under way as it is read and written; while guarded, a call through it
// reaches the guard and never the stub. Had the loader bound it meanwhile all the same (a host calling
// the toolkit from another thread), the entry holds Xlib's function and is left so.
#include <FL/x.H>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

#if __ELF_NATIVE_CLASS == 64
#define DOVRANE_R_SYM ELF64_R_SYM
#else
#define DOVRANE_R_SYM ELF32_R_SYM
#endif

using SetValues = char* (*)(XIC, ...);

// The toolkit's entry, what it held (Xlib's function, or the toolkit's own stub where it is not bound
// yet) and Xlib's function the guard forwards to; null while the guard is not in place.
void** gEntry = nullptr;
void* gFound = nullptr;
void* gXlibSetValues = nullptr;
// Whether the entry lies in memory the loader made read-only after relocating (it is made so again).
bool gEntryReadOnly = false;
// The toolkit used a context it failed to make since this was last asked (the host's thread only).
bool gUsedNone = false;

// The most pairs of a name and a value the toolkit passes in one setting (it passes one or two).
constexpr int kMostPairs = 8;

char* GuardedSetValues(XIC context, ...) {
    va_list list;
    va_start(list, context);
    void* arguments[2 * kMostPairs + 1] = {};
    int pairs = 0;
    while (pairs < kMostPairs) {
        void* name = va_arg(list, void*);
        if (!name) break;
        arguments[2 * pairs] = name;
        arguments[2 * pairs + 1] = va_arg(list, void*);
        ++pairs;
    }
    va_end(list);
    if (!context) {
        gUsedNone = true;
        // As Xlib answers a setting it could not make: the first name not set.
        return static_cast<char*>(arguments[0]);
    }
    auto set = reinterpret_cast<SetValues>(gXlibSetValues);
    void** a = arguments;
    switch (pairs) {
        case 0: return set(context, nullptr);
        case 1: return set(context, a[0], a[1], nullptr);
        case 2: return set(context, a[0], a[1], a[2], a[3], nullptr);
        case 3: return set(context, a[0], a[1], a[2], a[3], a[4], a[5], nullptr);
        case 4: return set(context, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr);
        case 5: return set(context, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], nullptr);
        case 6:
            return set(context, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], nullptr);
        case 7:
            return set(context, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                       a[13], nullptr);
        default:
            return set(context, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                       a[13], a[14], a[15], nullptr);
    }
}

// The object loaded that holds `address`, with its entry for the function `name` it imports.
struct Search {
    std::uintptr_t address;
    const char* name;
    void** entry;
    bool readOnly;
    // What the entry held, and whether that is an address in the code of the object itself (its stub:
    // not bound yet).
    void* held;
    bool unbound;
};

ElfW(Addr) Loaded(const dl_phdr_info& info, ElfW(Addr) pointer) {
    // The loader relocates the dynamic section's addresses where it may write it; not where it may not.
    return pointer < info.dlpi_addr ? info.dlpi_addr + pointer : pointer;
}

template <typename Relocation>
void** FindEntry(const dl_phdr_info& info, const Relocation* relocations, std::size_t size, const ElfW(Sym)* symbols,
                 const char* names, const char* name) {
    if (!relocations || !symbols || !names) return nullptr;
    for (std::size_t i = 0; i < size / sizeof(Relocation); ++i) {
        const auto symbol = DOVRANE_R_SYM(relocations[i].r_info);
        if (symbol != 0 && std::strcmp(names + symbols[symbol].st_name, name) == 0)
            return reinterpret_cast<void**>(info.dlpi_addr + relocations[i].r_offset);
    }
    return nullptr;
}

int InObject(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    const ElfW(Phdr)* dynamic = nullptr;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && search.address >= info->dlpi_addr + header.p_vaddr &&
            search.address < info->dlpi_addr + header.p_vaddr + header.p_memsz)
            holds = true;
        if (header.p_type == PT_DYNAMIC) dynamic = &header;
    }
    if (!holds) return 0;
    if (!dynamic) return 1;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    ElfW(Addr) plt = 0, rela = 0, rel = 0;
    std::size_t pltSize = 0, relaSize = 0, relSize = 0;
    ElfW(Sxword) pltKind = 0;
    for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + dynamic->p_vaddr); entry->d_tag != DT_NULL;
         ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(Loaded(*info, entry->d_un.d_ptr)); break;
            case DT_STRTAB: names = reinterpret_cast<const char*>(Loaded(*info, entry->d_un.d_ptr)); break;
            case DT_JMPREL: plt = Loaded(*info, entry->d_un.d_ptr); break;
            case DT_PLTRELSZ: pltSize = entry->d_un.d_val; break;
            case DT_PLTREL: pltKind = static_cast<ElfW(Sxword)>(entry->d_un.d_val); break;
            case DT_RELA: rela = Loaded(*info, entry->d_un.d_ptr); break;
            case DT_RELASZ: relaSize = entry->d_un.d_val; break;
            case DT_REL: rel = Loaded(*info, entry->d_un.d_ptr); break;
            case DT_RELSZ: relSize = entry->d_un.d_val; break;
            default: break;
        }
    }
    // Through the table of calls (the usual way), or through the table of addresses (built without one).
    void** found = nullptr;
    if (plt && pltKind == DT_RELA)
        found = FindEntry(*info, reinterpret_cast<const ElfW(Rela)*>(plt), pltSize, symbols, names, search.name);
    else if (plt && pltKind == DT_REL)
        found = FindEntry(*info, reinterpret_cast<const ElfW(Rel)*>(plt), pltSize, symbols, names, search.name);
    if (!found && rela)
        found = FindEntry(*info, reinterpret_cast<const ElfW(Rela)*>(rela), relaSize, symbols, names, search.name);
    if (!found && rel)
        found = FindEntry(*info, reinterpret_cast<const ElfW(Rel)*>(rel), relSize, symbols, names, search.name);
    search.entry = found;
    if (found) search.held = *found;
    if (found)
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            const auto at = reinterpret_cast<std::uintptr_t>(found);
            const auto held = reinterpret_cast<std::uintptr_t>(search.held);
            if (header.p_type == PT_LOAD && (header.p_flags & PF_X) &&
                held >= info->dlpi_addr + header.p_vaddr &&
                held < info->dlpi_addr + header.p_vaddr + header.p_memsz)
                search.unbound = true;
            // The loader closes the whole pages of that part only: a last page it shares with data stays
            // writable (and is not closed after our write either).
            const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            const std::uintptr_t closedEnd = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
            if (header.p_type == PT_GNU_RELRO && at >= info->dlpi_addr + header.p_vaddr && at < closedEnd)
                search.readOnly = true;
        }
    return 1;
}

// Writes `value` into `entry`, opening its page for the write where the loader closed it.
bool Write(void** entry, void* value, bool readOnly) {
    if (!readOnly) {
        __atomic_store_n(entry, value, __ATOMIC_RELEASE);
        return true;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(entry) & ~(page - 1));
    if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
    __atomic_store_n(entry, value, __ATOMIC_RELEASE);
    mprotect(start, page, PROT_READ);
    return true;
}

// Gives the toolkit's entry back what it held as this module goes, where the toolkit was not given back
// before (the toolkit's library may stay).
struct PutBackAtUnload {
    ~PutBackAtUnload() { UnguardToolkitContext(); }
} gPutBackAtUnload;

}  // namespace

void** ToolkitImportEntry(const char* name) {
    Search search{reinterpret_cast<std::uintptr_t>(&fl_handle), name, nullptr, false, nullptr, false};
    dl_iterate_phdr(InObject, &search);
    return search.entry;
}

void GuardToolkitContext() {
    if (gEntry) return;
    Search search{
        reinterpret_cast<std::uintptr_t>(&fl_handle), "XSetICValues", nullptr, false, nullptr, false};
    dl_iterate_phdr(InObject, &search);
    // Only an entry the loader bound to Xlib's function (the one our own calls reach), or one it has not
    // bound yet (it would bind it to that function); one bound elsewhere is left as it is.
    void* xlib = reinterpret_cast<void*>(&XSetICValues);
    if (!search.entry || (search.held != xlib && !search.unbound)) return;
    // Recorded before the entry is written: a call through the guard finds where to forward, and a child
    // forked in between gives back what it finds guarded.
    gXlibSetValues = xlib;
    gFound = search.held;
    gEntry = search.entry;
    gEntryReadOnly = search.readOnly;
    if (!Write(search.entry, reinterpret_cast<void*>(&GuardedSetValues), search.readOnly)) gEntry = nullptr;
}

void UnguardToolkitContext() {
    if (!gEntry) return;
    if (*gEntry == reinterpret_cast<void*>(&GuardedSetValues) && !Write(gEntry, gFound, gEntryReadOnly))
        return;
    gEntry = nullptr;
}

bool ToolkitUsedNoContext() {
    const bool used = gUsedNone;
    gUsedNone = false;
    return used;
}

}  // namespace gui::fltk
