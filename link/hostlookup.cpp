#include "link/hostlookup.h"

#include "link/linkerror.h"

#include <QHash>
#include <QHostInfo>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

QList<QHostAddress> systemLookup(const QString &name)
{
    const QHostInfo info = QHostInfo::fromName(name);
    return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
}

HostLookup::Function &nameLookup()
{
    static HostLookup::Function lookup = systemLookup;
    return lookup;
}

// Plain data: a look-up thread may still count down while the process ends.
std::atomic<int> runningLookups{0};

using LookupResult = std::shared_future<QList<QHostAddress>>;

// The look-ups in flight, one per name. An entry goes as soon as its
// look-up has returned: answers are not kept.
struct LookupsInFlight
{
    std::mutex mutex;
    QHash<QString, LookupResult> byName;
};

// Never destroyed, for the same reason as the count.
LookupsInFlight &lookupsInFlight()
{
    static auto *const inFlight = new LookupsInFlight;
    return *inFlight;
}

// The running look-up of name, or a new one on a thread of its own, which
// ends when the resolver returns, whoever still waits. Attempts that give
// up while it runs thus pile up neither threads nor queries.
LookupResult joinOrStartLookUp(const QString &name)
{
    LookupsInFlight &inFlight = lookupsInFlight();
    const std::lock_guard lock(inFlight.mutex);
    if (const auto running = inFlight.byName.constFind(name); running != inFlight.byName.cend())
        return *running;

    auto task = std::make_shared<std::packaged_task<QList<QHostAddress>()>>(
        [lookup = nameLookup(), name] { return lookup(name); });
    LookupResult result = task->get_future().share();
    ++runningLookups;
    try {
        std::thread([task, name] {
            (*task)();
            {
                LookupsInFlight &done = lookupsInFlight();
                const std::lock_guard lock(done.mutex);
                done.byName.remove(name);
            }
            // Last: a count of zero means there is nothing left to join.
            --runningLookups;
        }).detach();
    } catch (...) {
        --runningLookups;
        throw;
    }
    inFlight.byName.insert(name, result);
    return result;
}

} // namespace

void HostLookup::setFunction(Function lookup)
{
    nameLookup() = lookup ? std::move(lookup) : systemLookup;
}

int HostLookup::running()
{
    return runningLookups.load();
}

// Waits for the look-up in slices so that an interrupt gets the caller out
// at once.
QList<QHostAddress> HostLookup::lookUp(const QString &name, const std::function<bool()> &interrupted)
{
    const LookupResult result = joinOrStartLookUp(name);
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (interrupted && interrupted())
            throw ELinkError(QStringLiteral("Look-up of %1 given up").arg(name));
    }
    return result.get();
}
