/*
 * Carries lines from one run to the next through one file: keepUnwrittenLines() writes it anew
 * with the earlier content in front, and takeUnwrittenLines() reads and removes it.
 */
#include "model/unwrittenlines.h"

#include "model/regularfile.h"

#include <QFile>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

QString fileName()
{
    return QString::fromLatin1(UnwrittenFileName);
}

QByteArray readKept()
{
    QFile file(fileName());
    if (!file.exists())
        return {};
    try {
        openRegularFile(file, QIODevice::ReadOnly);
    } catch (...) {
        return {};
    }
    return file.readAll();
}

} // namespace

bool keepUnwrittenLines(const QStringList &lines, int ms)
{
    // Shared with the thread, which may still have to set the result after the caller has stopped
    // waiting.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> written = done->get_future();
    // Detached: where it hangs, the process ends without it.
    std::thread([lines, done] {
        try {
            QByteArray bytes = readKept();
            for (const QString &line : lines)
                bytes += line.toUtf8() + '\n';
            writeWholeFile(fileName(), bytes);
            done->set_value(true);
        } catch (...) {
            done->set_value(false);
        }
    }).detach();
    // After a timeout the answer is false, though the thread may still finish the file later.
    return written.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready && written.get();
}

QStringList takeUnwrittenLines()
{
    const QByteArray bytes = readKept();
    if (bytes.isEmpty())
        return {};
    QFile::remove(fileName());
    QStringList lines;
    for (const QByteArray &line : bytes.split('\n')) {
        // The LF after the last line leaves an empty piece at the end of the split.
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return lines;
}
