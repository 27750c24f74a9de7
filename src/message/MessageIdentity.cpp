#include "message/MessageIdentity.h"
#include "os/Lasting.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include "message/DomainNames.h"
#include "os/PrivateFolder.h"
#include "os/RecordedMutex.h"

namespace {

std::atomic<MessageRandomSource> gSource{nullptr};

os::Mutex& Lock() {
    static os::Mutex lock;
    return lock;
}

int StandInRandom() {
    static std::minstd_rand engine = [] {
        std::random_device device;
        const auto now = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), now, static_cast<unsigned>(::getpid())};
        return std::minstd_rand(seed);
    }();
    std::lock_guard<os::Mutex> guard(Lock());
    return static_cast<int>(engine() % 32768u);
}

// Numbers already handed out, as "stamp.number", oldest first. Those of the current second are all
// kept (up to a few thousand, far more than one second of messages); of seconds past only the last
// few dozen, for a clock set back a little, so that a process that sends for days (or loads the
// plug-in again and again) keeps no more than one that sent a few. Lasting: a worker left behind may
// number a message while the process's exit runs.
os::Lasting<std::set<std::string>> gTakenHeld;
std::set<std::string>& gTaken = gTakenHeld.Get();
os::Lasting<std::deque<std::string>> gTakenOrderHeld;
std::deque<std::string>& gTakenOrder = gTakenOrderHeld.Get();
constexpr std::size_t kRemembered = 4096;
constexpr std::size_t kRememberedPast = 32;

bool OfStamp(const std::string& key, const std::string& stamp) {
    return key.size() > stamp.size() && key.compare(0, stamp.size(), stamp) == 0 && key[stamp.size()] == '.';
}

}  // namespace

void SetMessageRandomSource(MessageRandomSource source) {
    gSource.store(source);
}

int NextMessageRandom() {
    MessageRandomSource source = gSource.load();
    const int value = source != nullptr ? source() : StandInRandom();
    return value < 0 ? (-value) % 32768 : value % 32768;
}

unsigned TakeUniqueIdNumber(const std::string& stamp) {
    const unsigned offset = static_cast<unsigned>(::getpid()) % 1000000u;
    unsigned number = (static_cast<unsigned>(NextMessageRandom()) + offset) % 1000000u;
    std::lock_guard<os::Mutex> guard(Lock());
    for (;;) {
        std::string key = stamp + "." + std::to_string(number);
        if (gTaken.insert(key).second) {
            gTakenOrder.push_back(std::move(key));
            while (gTakenOrder.size() > kRemembered ||
                   (gTakenOrder.size() > kRememberedPast && !OfStamp(gTakenOrder.front(), stamp))) {
                gTaken.erase(gTakenOrder.front());
                gTakenOrder.pop_front();
            }
            return number;
        }
        number = (number + 1) % 1000000u;
    }
}

std::string MessageIDDomainOrFallback(const std::string& domain) {
    if (IsDomainName(domain) || IsAddressLiteral(domain)) return domain;
    std::string name = os::LocalMachineName();
    if (IsDomainName(name)) return name;
    return "localhost.localdomain";
}
