/*
 * Holds the six late-bound host calls as function pointers found with dlsym, plus the handle they
 * came from. LoadLateBoundHostFunctions fills them from a library already in the process, and
 * SetLateBoundHostLibrary clears them and releases the handle. Each forwarder tests its pointer on
 * every call, so a call made before loading, or after clearing, gets the fallback.
 */
#include "host/LateBoundHostFunctions.h"

#include <dlfcn.h>

#include <string>

namespace {

fmx::RowVectConstructor1Proc gRowVectConstructor1 = nullptr;
fmx::RowVectSizeProc gRowVectSize = nullptr;
fmx::RowVectIsEmptyProc gRowVectIsEmpty = nullptr;
fmx::RowVectAtProc gRowVectAt = nullptr;
fmx::RowVectDeleteProc gRowVectDelete = nullptr;
fmx::ExecuteFileSQLProc gExecuteFileSQL = nullptr;

// The library is searched by this name with RTLD_NOLOAD, so the name must match the library the
// host already has loaded.
std::string gLibraryName = FMX_HOST_LIBRARY;
// The handle of the library the pointers came from, kept so that the library stays loaded while they
// are used.
void* gLibrary = nullptr;

constexpr fmx::ErrorCode kNotImplemented = 1223;

template <class Proc>
Proc Find(void* library, const char* name) {
    return reinterpret_cast<Proc>(dlsym(library, name));
}

}  // namespace

void SetLateBoundHostLibrary(const char* fileName) {
    gLibraryName = fileName ? fileName : FMX_HOST_LIBRARY;
    gRowVectConstructor1 = nullptr;
    gRowVectSize = nullptr;
    gRowVectIsEmpty = nullptr;
    gRowVectAt = nullptr;
    gRowVectDelete = nullptr;
    gExecuteFileSQL = nullptr;
    // The pointers are cleared before the handle is closed, so no forwarder reaches into a library
    // reference that was given up.
    if (gLibrary) dlclose(gLibrary);
    gLibrary = nullptr;
}

void LoadLateBoundHostFunctions() {
    // RTLD_NOLOAD never loads the library. On success it adds a reference to the one already
    // loaded, which is why the previous handle is closed below, leaving exactly one reference
    // held.
    void* library = dlopen(gLibraryName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return;
    gRowVectConstructor1 = Find<fmx::RowVectConstructor1Proc>(library, "FM_RowVect_Constructor1");
    gRowVectSize = Find<fmx::RowVectSizeProc>(library, "FM_RowVect_Size");
    gRowVectIsEmpty = Find<fmx::RowVectIsEmptyProc>(library, "FM_RowVect_IsEmpty");
    gRowVectAt = Find<fmx::RowVectAtProc>(library, "FM_RowVect_At");
    gRowVectDelete = Find<fmx::RowVectDeleteProc>(library, "FM_RowVect_Delete");
    gExecuteFileSQL = Find<fmx::ExecuteFileSQLProc>(library, "FM_ExprEnv_ExecuteFileSQL");
    if (gLibrary) dlclose(gLibrary);
    gLibrary = library;
}

fmx::RowVect* LateBound_FM_RowVect_Constructor1(fmx::ErrorRecord& error) {
    return gRowVectConstructor1 ? gRowVectConstructor1(error) : nullptr;
}

uint32_t LateBound_FM_RowVect_Size(const fmx::RowVect* rows, fmx::ErrorRecord& error) {
    return gRowVectSize ? gRowVectSize(rows, error) : 0;
}

bool LateBound_FM_RowVect_IsEmpty(const fmx::RowVect* rows, fmx::ErrorRecord& error) {
    return gRowVectIsEmpty ? gRowVectIsEmpty(rows, error) : true;
}

const fmx::DataVect* LateBound_FM_RowVect_At(const fmx::RowVect* rows, uint32_t row,
                                             fmx::ErrorRecord& error) {
    if (gRowVectAt) return gRowVectAt(rows, row, error);
    // One empty vector for the life of the plug-in; callers only read it.
    static fmx::DataVect* empty = FM_DataVect_Constructor1(error);
    // The vector is built on the first fallback call, with that call's error record. Later
    // fallbacks return the same vector and leave their error record untouched.
    return empty;
}

void LateBound_FM_RowVect_Delete(fmx::RowVect* rows, fmx::ErrorRecord& error) {
    if (gRowVectDelete) gRowVectDelete(rows, error);
}

fmx::ErrorCode LateBound_FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* environment,
                                                   const fmx::Text* expression, const fmx::Text* fileName,
                                                   const fmx::DataVect* parameters, fmx::RowVect* result,
                                                   fmx::ErrorRecord& error) {
    if (!gExecuteFileSQL) return kNotImplemented;
    return gExecuteFileSQL(environment, expression, fileName, parameters, result, error);
}
