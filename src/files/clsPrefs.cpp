#include "files/clsPrefs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>
#include <utility>

#include "files/DebugLog.h"
#include "files/PrefsFileIO.h"
#include "files/clsFuncDebug.h"
#include "os/CrashGuard.h"
#include "os/Lasting.h"
#include "os/ProcessInfo.h"
#include "os/Thread.h"
#include "text/PasswordScrambler.h"
#include "text/TextToBoolean.h"

// Lasting: a worker left behind reads it while the process's exit runs.
os::Lasting<clsPrefs> gPrefsHeld;
clsPrefs& gPrefs = gPrefsHeld.Get();

using prefsio::ErrorText;
using prefsio::FromUtf8;

namespace {

// Stored passwords. The scrambler works on system-code-page bytes and puts a filler character after
// each of them: plain ASCII comes back whole, but every character above 127 is split into bytes that
// no longer form text. Such passwords get a form of their own: the mark "%%", then the scrambled text
// of the password's UTF-16 units with ASCII kept and every other unit (and "%" and the control
// characters) written as "%" and four hexadecimal digits. A scrambled ASCII text never begins with
// two characters outside the filler alphabet (the digits and letters), so the mark cannot be taken
// for one, and every password that the plain scrambled form keeps is stored in it as before.
constexpr char16_t kEscapedFormMark[] = u"%%";

bool NeedsEscape(char16_t unit) {
    return unit >= 0x80 || unit < 0x20 || unit == 0x7F || unit == u'%';
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

UniString ScrambledSystemText(const UniString& plain) {
    return UniString(ScramblePassword(plain.ToAnsiString(ucsSystem)));
}

UniString ScrambleEscaped(const UniString& plain) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (int i = 1; i <= plain.Length; ++i) {
        const char16_t unit = plain[i];
        if (!NeedsEscape(unit)) {
            escaped += static_cast<char>(unit);
            continue;
        }
        escaped += '%';
        for (int shift = 12; shift >= 0; shift -= 4) escaped += kDigits[(unit >> shift) & 0xF];
    }
    return UniString(kEscapedFormMark) + UniString(ScramblePassword(os::AnsiString(std::move(escaped))));
}

UniString UnscrambleEscaped(const UniString& stored) {
    UniString rest = stored.SubString(3);
    const std::string escaped = UnscramblePassword(rest.ToAnsiString(ucsSystem)).Bytes();
    std::u16string units;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 4 < escaped.size()) {
            int value = 0;
            bool ok = true;
            for (std::size_t k = 1; ok && k <= 4; ++k) {
                const int digit = HexValue(escaped[i + k]);
                ok = digit >= 0;
                value = value * 16 + digit;
            }
            if (ok) {
                units += static_cast<char16_t>(value);
                i += 4;
                continue;
            }
        }
        units += static_cast<char16_t>(static_cast<unsigned char>(escaped[i]));
    }
    return UniString(units.data(), static_cast<int>(units.size()));
}

// The form of a password as the layers and files hold it.
UniString Scramble(const UniString& plain) {
    UniString scrambled = ScrambledSystemText(plain);
    if (UniString(UnscramblePassword(scrambled.ToAnsiString(ucsSystem))) == plain) return scrambled;
    return ScrambleEscaped(plain);
}

UniString Unscramble(const UniString& stored) {
    if (stored.Find(UniString(kEscapedFormMark)) == 1) return UnscrambleEscaped(stored);
    return UniString(UnscramblePassword(stored.ToAnsiString(ucsSystem)));
}

}  // namespace

bool IsPasswordKey(const UniString& key) {
    return key.Find(UniString(u"password"), true) > 0;
}

// One load or save of the store, run on a thread of its own on a copy of the layers. The thread
// touches nothing but this record, which it shares with the store.
struct stcPrefsJob {
    clsPrefsFiles Files;
    // Where the work stands (enumSavePhase): the store giving up and the save going on to commit
    // each move it in one step, and whichever comes first decides what the save did.
    std::atomic<int> Phase{spRunning};
    // The folder the work is in (clsPrefsFiles::enumWorkFolder), to name the one that stops answering.
    std::atomic<int> Folder{clsPrefsFiles::wfNone};
    std::mutex Guard;
    std::condition_variable Ended;
    bool Done = false;
    UniString Error;
    // The store's count of Sets when the work began.
    std::uint64_t SetCountAtStart = 0;
    int Work = 0;
};

// The store's own thread for its file work: made once and kept (so that a host short of memory later
// needs no new thread, nor room for its thread-local data), it runs the jobs handed to it one at a
// time. One given up on is left behind: it ends after that job, and the store makes another.
struct stcFileThread {
    std::mutex Guard;
    std::condition_variable Wake;
    std::shared_ptr<stcPrefsJob> Next;
    bool Quit = false;
    std::thread Thread;
};

namespace {

const char16_t kNotAnswering[] = u"The preference folder is not answering";

// Runs the job's load or save and tells that it ended; whether its caller had given up on it by then
// (decided under the job's guard, where the caller decides it too).
bool RunJob(stcPrefsJob& job) {
    UniString error;
    // A fault in the file work is caught here: what the work held is given back (a save's steps
    // undone, its locks released), and the caller is answered.
    const bool normal = os::CrashGuard::Run("Preferences", [&] {
        if (job.Work == 0) {
            job.Files.Load();
        } else {
            error = job.Files.Save();
        }
    });
    if (!normal && job.Work != 0)
        error = UniString(u"The save was broken off by an error (see the crash report); nothing was stored.");
    std::lock_guard<std::mutex> hold(job.Guard);
    job.Error = std::move(error);
    job.Done = true;
    job.Ended.notify_all();
    const int phase = job.Phase.load(std::memory_order_acquire);
    return phase == spGivenUp || phase == spGivenUpChanging;
}

void ServeJobLoop(const std::shared_ptr<stcFileThread>& thread) {
    for (;;) {
        std::shared_ptr<stcPrefsJob> job;
        {
            std::unique_lock<std::mutex> hold(thread->Guard);
            thread->Wake.wait(hold, [&thread] { return thread->Next != nullptr || thread->Quit; });
            if (thread->Next == nullptr) return;
            job = std::move(thread->Next);
        }
        // Left behind: the store has another thread by now.
        if (RunJob(*job)) return;
    }
}

// The store's thread: a thread of the plug-in's own (a fault on it outside a job is reported).
void ServeJobs(const std::shared_ptr<stcFileThread>& thread) {
    // A write past the process's file-size limit fails with EFBIG, answered as such, and never ends
    // the host.
    os::Thread::BlockWriteSignals();
    stack_t savedStack{};
    void* altStack = os::CrashGuard::BeginThreadAltStack(&savedStack);
    ServeJobLoop(thread);
    os::CrashGuard::EndThreadAltStack(altStack, savedStack);
}

bool JobEnded(const std::shared_ptr<stcPrefsJob>& job) {
    std::lock_guard<std::mutex> hold(job->Guard);
    return job->Done;
}

// Waits for the job until the deadline; whether it ended.
bool WaitForJob(const std::shared_ptr<stcPrefsJob>& job, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(job->Guard);
    return job->Ended.wait_until(hold, deadline, [&job] { return job->Done; });
}

}  // namespace

clsPrefs::clsPrefs() {
    clsFuncDebug debug(u"clsPrefs Constructor");
}

clsPrefs::~clsPrefs() {
    EndFileThread();
    try {
        clsFuncDebug debug(u"clsPrefs Destructor");
    } catch (...) {
        // The log line could not be made.
    }
}

void clsPrefs::ForgetForNextStart() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    try {
        clsPrefsLayers fresh;
        SwapWith(fresh);
    } catch (...) {
        // No room for empty layers: the next look reads the folders again all the same.
        HasChecked = false;
    }
    WorkFailed.Clear();
    SaveUncertain = false;
}

void clsPrefs::EndFileThread() {
    // The idle file thread ends here (one left behind was given over to itself); in a forked copy,
    // that of the process it was forked from is not there to end. The next file work makes another.
    std::shared_ptr<stcFileThread> thread;
    bool join = false;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        LeaveParentWork();
        thread = std::move(FileThread);
        FileThread.reset();
        if (!thread || !thread->Thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(thread->Guard);
            thread->Quit = true;
        }
        thread->Wake.notify_all();
        join = FileThreadPid == ::getpid() && (!Running || JobEnded(Running));
    }
    if (join) {
        thread->Thread.join();
    } else {
        thread->Thread.detach();
    }
}

void clsPrefs::SetPluginFolderLocator(PluginFolderLocator locator) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LocatePluginFolder = std::move(locator);
}

int clsPrefs::FolderWaitMs() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    if (FolderWaitOverrideMs > 0) return FolderWaitOverrideMs;
    // Read as the send reads it; one it would not wait for, or none, is the default.
    int seconds = kLongestFolderWaitSeconds;
    if (const clsSingleVar* var = FindVar(UniString(u"Timeout")); var != nullptr) {
        int stored = 0;
        if (var->GetAsText().ToWholeInt(&stored) && stored > 0) seconds = std::min(stored, kLongestFolderWaitSeconds);
    }
    return std::max(seconds * 1000, FilesLockWaitMs + 1000);
}

void clsPrefs::LeaveParentWork() {
    if (FileThreadPid == 0 || FileThreadPid == ::getpid()) return;
    // A forked copy of the process has none of the threads it was forked from: their work never ends
    // here, and what they held (a guard taken when the process forked, a waiter counted) is left
    // untouched, never waited on or destroyed. A copy may be short of room for a new thread and its
    // thread-local data (a failure there ends the process): its file work runs on the calling thread.
    if (FileThread) new std::shared_ptr<stcFileThread>(std::move(FileThread));
    if (Running) new std::shared_ptr<stcPrefsJob>(std::move(Running));
    FileThread.reset();
    Running.reset();
    FileThreadPid = ::getpid();
    WorkInline = true;
    HasChecked = false;
}

UniString clsPrefs::SavePrefs() {
    try {
        return RunFileWork(enumWork::Save);
    } catch (...) {
        // Whatever broke the save off (a failed allocation, a conversion), the changes it was to
        // store are not kept: the layers hold what the files hold, and the next save stores none of
        // them.
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        ForgetPending(SystemRef());
        ForgetPending(LocalRef());
        PendingWhileUnreadable.Clear();
        try {
            TakeDebugLevel();
        } catch (...) {
            // The level stays as it was set; the layers no longer hold it.
        }
        throw;
    }
}

bool clsPrefs::LastSaveUncertain() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    return SaveUncertain;
}

UniString clsPrefs::RunFileWork(enumWork work) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FolderWaitMs());
    std::unique_lock<os::RecursiveMutex> guard(Lock);
    LeaveParentWork();
    if (work == enumWork::Save) SaveUncertain = false;
    // What a save that cannot go ahead leaves: the changes it was to store are dropped.
    auto refuse = [this](const UniString& why) {
        if (!SystemPending.Items.empty() || !LocalPending.Items.empty()) {
            ForgetPending(SystemRef());
            ForgetPending(LocalRef());
        }
        // A level set for this save (the caller applies it at once) goes back to what is stored.
        TakeDebugLevel();
        PendingWhileUnreadable.Clear();
        return why;
    };
    if (Running && JobEnded(Running)) Running.reset();
    if (Running) {
        // Work given up on earlier has not ended: a look leaves the layers as they are; a save waits
        // for it (within the bound) so that it never runs beside it.
        if (work == enumWork::Load) return WorkFailed;
        const std::shared_ptr<stcPrefsJob> earlier = Running;
        guard.unlock();
        const bool ended = WaitForJob(earlier, deadline);
        guard.lock();
        if (Running == earlier && ended) Running.reset();
        if (Running) {
            // Named for what it is: a look (the one at start-up, say) or a save.
            const bool earlierLook = Running->Work == static_cast<int>(enumWork::Load);
            return refuse(UniString(kNotAnswering) +
                          UniString(earlierLook ? u": an earlier reading of the preference files there has not "
                                                  u"ended."
                                                : u": an earlier save there has not ended.") +
                          UniString(u" The setting was not saved; the old value stays."));
        }
    }
    std::shared_ptr<stcPrefsJob> job;
    try {
        job = std::make_shared<stcPrefsJob>();
        static_cast<clsPrefsLayers&>(job->Files) = static_cast<const clsPrefsLayers&>(*this);
        job->Files.LocatePluginFolder = LocatePluginFolder;
        job->Files.FilesLockWaitMs = FilesLockWaitMs;
        job->Files.Phase = &job->Phase;
        job->Files.Folder = &job->Folder;
        job->SetCountAtStart = SetCount;
        job->Work = static_cast<int>(work);
        if (WorkInline) {
            RunJob(*job);
        } else {
            if (!FileThread) {
                auto thread = std::make_shared<stcFileThread>();
                // The file stays loaded under the thread, whatever the host unloads meanwhile.
                os::ProcessInfo::HoldOwnModule();
                thread->Thread = std::thread([thread] { ServeJobs(thread); });
                FileThread = std::move(thread);
                FileThreadPid = ::getpid();
            }
            std::lock_guard<std::mutex> hold(FileThread->Guard);
            FileThread->Next = job;
            FileThread->Wake.notify_all();
        }
    } catch (const std::system_error& failure) {
        WorkFailed = UniString(u"A thread could not be started: ") + ErrorText(failure.code().value());
        return work == enumWork::Save ? refuse(WorkFailed) : WorkFailed;
    } catch (...) {
        WorkFailed = ErrorText(ENOMEM);
        return work == enumWork::Save ? refuse(WorkFailed) : WorkFailed;
    }
    Running = job;
    guard.unlock();
    bool ended = WaitForJob(job, deadline);
    guard.lock();
    bool committing = false;
    // Given up after a file of the save may have been put in place: a reader may read the new value
    // until the save's calls return and put the old one back, and for good if the process ends first.
    bool uncertain = false;
    if (!ended) {
        // Ended, given up or committing: decided under the job's guard, where its thread decides
        // whether it was left behind, so that both sides see the same outcome.
        std::lock_guard<std::mutex> hold(job->Guard);
        int phase = spRunning;
        if (job->Done) {
            ended = true;
        } else if (!job->Phase.compare_exchange_strong(phase, spGivenUp)) {
            if (phase == spChanging && job->Phase.compare_exchange_strong(phase, spGivenUpChanging))
                uncertain = work == enumWork::Save;
            committing = work == enumWork::Save && phase == spCommitting;
        }
    }
    if (committing) {
        // The save's values are in place; what is left is tidying up, on a thread that may outlive
        // this call: the code it returns into stays loaded.
        os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&WaitForJob));
        for (const stcLayerRef& ref : {SystemRef(), LocalRef()}) {
            ref.Pending->Clear();
            ref.Before->Clear();
        }
        HasChecked = false;
        return UniString();
    }
    if (ended) {
        if (Running == job) Running.reset();
        WorkFailed.Clear();
        // A load that ran beside a Set would take the Set back: the layers stay, and the next getter
        // looks again.
        if (work == enumWork::Save || SetCount == job->SetCountAtStart) {
            SwapWith(job->Files);
        } else {
            HasChecked = false;
        }
        return job->Error;
    }
    // Given up: the thread is left behind, with the code it returns into kept loaded. The next look
    // reads the folder, whatever the interval says.
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&WaitForJob));
    HasChecked = false;
    if (FileThread) {
        FileThread->Thread.detach();
        FileThread.reset();
    }
    // The folder the work was in when it stopped: the administrator's (the plug-in's folder) or the
    // user's; where the work had not yet said, the user's as the likelier.
    const bool inLocal = job->Folder.load(std::memory_order_acquire) == clsPrefsFiles::wfLocal ||
                         SystemFolderPath.Length == 0;
    std::string folder = clsPrefsFiles::MainFileOf(inLocal ? LocalFolderPath : SystemFolderPath);
    WorkFailed = UniString(kNotAnswering);
    if (!folder.empty()) WorkFailed += UniString(u" (") + FromUtf8(folder.substr(0, folder.rfind('/'))) + UniString(u")");
    WorkFailed += UniString(u".");
    WriteDebugLog(dlError, UniString(u"Preferences: ") + WorkFailed);
    if (work == enumWork::Load) return WorkFailed;
    if (!uncertain) return refuse(WorkFailed + UniString(u" The setting was not saved; the old value stays."));
    // The layers go back to what they held; the next look, once the folder answers, reads what the
    // files hold then.
    SaveUncertain = true;
    return refuse(WorkFailed + UniString(u" The setting may or may not have been saved; it is read "
                                         u"back once the folder answers."));
}

void clsPrefs::LookIfDue() {
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        LeaveParentWork();
        if (Running && !JobEnded(Running)) return;
        // After work that was given up, the folder is looked at again as soon as that work ended.
        if (WorkFailed.Length == 0 && HasChecked && MonotonicSeconds() < LastCheck + kCheckIntervalSeconds) return;
    }
    RunFileWork(enumWork::Load);
}

UniString clsPrefs::NotAnswering() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    return WorkFailed;
}

UniString clsPrefs::GetText(const UniString& key, const UniString& defaultValue) {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type != vtText) var->ConvertTo(vtText);
    UniString text = var->GetText();
    return IsPasswordKey(key) ? Unscramble(text) : text;
}

int clsPrefs::GetInteger(const UniString& key, int defaultValue) {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    var->ConvertTo(vtInteger);
    return var->Integer;
}

bool clsPrefs::GetBoolean(const UniString& key, bool defaultValue) {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type == vtText) {
        bool value = defaultValue;
        if (TextToBoolean(var->Text, &value)) {
            var->Clear(false);
            var->Type = vtInteger;
            var->Integer = value ? 1 : 0;
        }
    }
    if (var->Type != vtInteger) var->ConvertTo(vtInteger);
    return var->Integer > 0;
}

std::shared_ptr<UniStringList> clsPrefs::GetList(const UniString& key) {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return nullptr;
    if (var->Type == vtText) {
        // A text (a value with line feeds only) read as a list gives the lines SetList makes of it:
        // a line end after the last line ends that line, whatever its kind.
        // The value becomes that list in place, as the other getters convert theirs.
        auto lines = std::make_shared<UniStringList>();
        lines->AppendText(var->Text);
        if (lines->Items.size() > 1 && lines->Items.back().Length == 0) lines->Items.pop_back();
        auto stored = std::make_unique<UniStringList>();
        stored->Assign(lines.get());
        var->SetList(stored.release(), true);
        return lines;
    }
    var->ConvertTo(vtList);
    auto copy = std::make_shared<UniStringList>();
    if (var->List != nullptr) copy->Assign(var->List);
    return copy;
}

clsSingleVar clsPrefs::GetValue(const UniString& key, const clsSingleVar& defaultValue) {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    clsSingleVar result(defaultValue);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return result;
    result.Assign(*var);
    if (IsPasswordKey(key)) {
        UniString plain = Unscramble(var->GetAsText());
        result.Clear(false);
        result.Type = vtText;
        result.Text = plain;
    }
    return result;
}

bool clsPrefs::Exists(const UniString& key) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    return FindVar(key) != nullptr;
}

void clsPrefs::SetText(const UniString& key, const UniString& value) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    // Everything the new value needs is made before the key is changed: a failed allocation
    // (std::bad_alloc) leaves the value it had.
    UniString stored = IsPasswordKey(key) ? Scramble(value) : value;
    ++SetCount;
    StoreText(key, stored);
}

void clsPrefs::SetInteger(const UniString& key, int value) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    ++SetCount;
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    NotePending(local, key);
    if (var == nullptr) {
        SystemLayer.AddInteger(key, value, true);
        return;
    }
    var->Clear(false);
    var->Type = vtInteger;
    var->Integer = value;
}

void clsPrefs::SetBoolean(const UniString& key, bool value) {
    SetInteger(key, value ? 1 : 0);
}

void clsPrefs::SetList(const UniString& key, const UniString& text) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    // The list is made before the key is changed: a failed allocation leaves the value it had.
    auto list = std::make_unique<UniStringList>();
    list->AppendText(text);
    // A line end after the last line ends that line; it starts no empty item.
    if (list->Items.size() > 1 && list->Items.back().Length == 0) list->Items.pop_back();
    ++SetCount;
    NotePending(local, key);
    if (var == nullptr) {
        SystemLayer.AddList(key, list.get(), true, true);
        list.release();
        return;
    }
    var->SetList(list.release(), true);
}

void clsPrefs::LoadPrefs() {
    LookIfDue();
}

UniString clsPrefs::ReadError() {
    LookIfDue();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    if (WorkFailed.Length > 0) return WorkFailed;
    return SystemUnreadable.Length > 0 ? SystemUnreadable : LocalUnreadable;
}


UniString clsPrefs::WhyFixed(const UniString& key) {
    // The look at the plug-in's folder is made on a copy of what it needs, outside the lock.
    clsPrefsFiles files;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        bool local = false;
        if (FindVar(key, &local) == nullptr || !local) return UniString();
        files.LocalFolderPath = LocalFolderPath;
        files.LocalLayer.AddText(key, UniString(), true);
    }
    return files.WhyFixed(key);
}

bool clsPrefs::GetLocalPrefsFolder() {
    clsPrefsFiles files;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        files.LocalFolderPath = LocalFolderPath;
        files.LocatePluginFolder = LocatePluginFolder;
    }
    const bool found = files.GetLocalPrefsFolder();
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LocalFolderPath = files.LocalFolderPath;
    return found;
}

bool clsPrefs::GetSystemPrefsFolder(bool create) {
    clsPrefsFiles files;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        files.SystemFolderPath = SystemFolderPath;
    }
    const bool found = files.GetSystemPrefsFolder(create);
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    SystemFolderPath = files.SystemFolderPath;
    return found;
}

void clsPrefs::ListLocalPrefFiles(clsMultiVar* out) {
    clsPrefsFiles files;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        files.LocalFolderPath = LocalFolderPath;
    }
    files.ListLocalPrefFiles(out);
}

void clsPrefs::ListSystemPrefFiles(clsMultiVar* out) {
    clsPrefsFiles files;
    {
        std::lock_guard<os::RecursiveMutex> guard(Lock);
        files.SystemFolderPath = SystemFolderPath;
    }
    files.ListSystemPrefFiles(out);
}
