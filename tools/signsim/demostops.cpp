/*
 * Makes up ended stops for each sign and day from a fixed random sequence, sorts them by start
 * time and appends them one by one to a StopStore. It returns early if the store's file exists, so
 * made-up stops are never mixed into one already there. An exception from the store while
 * appending becomes the returned error text.
 */
#include "demostops.h"

#include "model/errors.h"
#include "model/stopstore.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <vector>

QString writeDemoStops(const QString &folder, int signCount, int days)
{
    const StopStore store(QDir(folder).filePath(QString::fromLatin1(StopStore::DefaultFileName)));
    if (QFileInfo::exists(store.fileName()))
        return {};
    // The demo's reasons as its pilvo-reasons.txt names them, so that one
    // given at the line joins its bar in the history; each as often as it is
    // weighted: material and breakdowns cost the most.
    const std::vector<std::pair<QString, int>> reasons = {
        {QStringLiteral("Material"), 5},           {QStringLiteral("Tooling: Tool change"), 3},
        {QStringLiteral("Tooling: Breakdown"), 4}, {QStringLiteral("Quality check"), 2},
        {QStringLiteral("No operator"), 1},
    };
    // Adds up to 15, the range the weighted draw below picks from; it follows the table when a
    // reason is added.
    int weights = 0;
    for (const auto &reason : reasons)
        weights += reason.second;
    // A fixed seed repeats the same draws on every run. Adding, removing or reordering a draw
    // below shifts all the values after it.
    QRandomGenerator random(28);
    const QDate today = QDate::currentDate();
    std::vector<Stop> stops;
    for (int day = days - 1; day >= 0; --day) {
        for (int sign = 1; sign <= signCount; ++sign) {
            // 2 to 5 stops a sign and day.
            const int count = 2 + int(random.bounded(4));
            for (int i = 0; i < count; ++i) {
                // Starts fall between 06:00:00 and 20:59:59, as bounded() leaves out its upper
                // end.
                const QDateTime start(today.addDays(-day), QTime(6, 0).addSecs(int(random.bounded(15 * 3600))));
                const bool isShort = random.bounded(6) == 0;
                // A short stop lasts 10 to 59 seconds, any other 120 to 2519.
                const int seconds = isShort ? 10 + int(random.bounded(50)) : 120 + int(random.bounded(2400));
                QString reason;
                if (!isShort && random.bounded(7) != 0) {
                    // A draw of 6 leaves 1 after Material's 5 and -2 after Tool change's 3, so it
                    // picks Tool change. Draws 0 to 4 give Material, and 14 the last reason.
                    int pick = int(random.bounded(weights));
                    for (const auto &[text, weight] : reasons) {
                        if ((pick -= weight) < 0) {
                            reason = text;
                            break;
                        }
                    }
                }
                stops.push_back({Stop::idFor(sign, start), sign, start, start.addSecs(seconds), isShort, reason});
            }
        }
    }
    // The loops go sign by sign within a day, so the starts are out of order until sorted; the
    // store gets them oldest first.
    std::sort(stops.begin(), stops.end(), [](const Stop &a, const Stop &b) { return a.start < b.start; });
    try {
        for (const Stop &stop : stops) {
            // None still running.
            if (stop.end < QDateTime::currentDateTime())
                store.appendStop(stop);
        }
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}
