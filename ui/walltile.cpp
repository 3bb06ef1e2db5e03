#include "ui/walltile.h"

#include "ui/linelook.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// The widest time a device shows; the digits of the time font are all as
// wide.
const QString SampleTime = QStringLiteral("00:00:00");
const QColor LiveColour(Qt::red);
// The widest state text short of a down of 100 hours.
const QString SampleState = QStringLiteral("Down 88 h 88 min");
// White on every state's colour; a sign without the device, faint.
const QColor TitleColour(Qt::white);
const QColor CaptionColour(0xf4, 0xf4, 0xf4);
const QColor DimColour(0xff, 0xff, 0xff, 0x60);
// Of a time field without its device: darker than a stale time.
const QColor DimDigitsColour(0x48, 0x48, 0x48);

// The tile's rows as shares of its height: the title, the line's state,
// then for each device its caption and its time.
constexpr double TitleShare = 0.12;
constexpr double StateShare = 0.18;
constexpr double CaptionShare = 0.11;
constexpr double TimeShare = 0.24;
// Of a row's height, what its letters take.
constexpr double LetterShare = 0.8;

QString colourText(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

QLabel *newLabel(QWidget *parent, const QString &name, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(alignment);
    return label;
}

// The digits' face: Courier New, as in the window's time fields, where it
// scales. A bitmap face of that name (Wine has one) stays small whatever
// size is asked for: then the system's fixed-pitch face, or the tile's own.
QFont scalableTimeFace(const QFont &fallback)
{
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::Monospace);
    courier.setFixedPitch(true);
    for (const QFont &face : {courier, QFontDatabase::systemFont(QFontDatabase::FixedFont)}) {
        const QFontInfo resolved(face);
        if (QFontDatabase::isSmoothlyScalable(resolved.family(), resolved.styleName()))
            return face;
    }
    return fallback;
}

} // namespace

WallTile::WallTile(QWidget *parent)
    : QWidget(parent),
      m_titleLabel(newLabel(this, QStringLiteral("title"), Qt::AlignCenter)),
      m_stateLabel(newLabel(this, QStringLiteral("state"), Qt::AlignCenter)),
      m_reason(new QPushButton(QStringLiteral("Reason?"), this))
{
    m_reason->setObjectName(QStringLiteral("reason"));
    // The display keeps the keyboard: the sign's number asks instead.
    m_reason->setFocusPolicy(Qt::NoFocus);
    m_reason->hide();
    connect(m_reason, &QPushButton::clicked, this, &WallTile::reasonRequested);
    setAutoFillBackground(true);
    // The grid gives every tile its share, whatever its fonts.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    for (int channel = 0; channel < 2; ++channel) {
        const QString n = QString::number(channel);
        m_captions[channel] = newLabel(this, QStringLiteral("caption") + n, Qt::AlignLeft | Qt::AlignVCenter);
        m_captions[channel]->setText(channel == 0 ? QStringLiteral("Elapsed") : QStringLiteral("Downtime"));
        m_notes[channel] = newLabel(this, QStringLiteral("note") + n, Qt::AlignCenter);
        m_notes[channel]->setText(QStringLiteral("Gave up"));
        m_notes[channel]->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: %1; }")
                                            .arg(colourText(DeviceLook::gaveUpColour())));
        m_notes[channel]->hide();
        m_times[channel] = newLabel(this, QStringLiteral("time") + n, Qt::AlignCenter);
        m_looks[channel].time = SampleTime;
    }
    layOut();
    for (int channel = 0; channel < 2; ++channel)
        showDevice(channel);
    showLine();
}

QFont WallTile::fitted(QFont font, const QString &sample, const QSize &box)
{
    constexpr int Probe = 100;
    font.setPixelSize(Probe);
    const QFontMetricsF probe(font);
    double scale = box.height() / probe.height();
    if (!sample.isEmpty())
        scale = std::min(scale, box.width() / probe.horizontalAdvance(sample));
    int pixels = std::max(1, int(Probe * scale));
    font.setPixelSize(pixels);
    // Hinted sizes do not scale exactly: down until it fits.
    while (pixels > 1) {
        const QFontMetrics metrics(font);
        if (metrics.height() <= box.height() && (sample.isEmpty() || metrics.horizontalAdvance(sample) <= box.width()))
            break;
        font.setPixelSize(--pixels);
    }
    return font;
}

void WallTile::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    showTitle();
}

void WallTile::setDevice(int channel, const DeviceLook &look)
{
    DeviceLook &shown = m_looks.at(size_t(channel));
    const bool sameLook = look.configured == shown.configured && look.stale == shown.stale
                       && look.gaveUp == shown.gaveUp;
    shown = look;
    // Only a new look restyles; the time alone changes every second.
    if (sameLook)
        m_times[size_t(channel)]->setText(look.time);
    else
        showDevice(channel);
}

void WallTile::setLine(const LineStatus &line, const QDateTime &now)
{
    m_line = line;
    m_lineAt = now;
    showLine();
}

void WallTile::showLine()
{
    QPalette p = palette();
    const QColor colour = LineLook::colour(m_line.state);
    if (p.color(QPalette::Window) != colour) {
        p.setColor(QPalette::Window, colour);
        setPalette(p);
    }
    const QString text = LineLook::text(m_line, m_lineAt);
    if (m_stateLabel->text() != text)
        m_stateLabel->setText(text);
}

void WallTile::setReasonOffered(bool offered, int signNumber)
{
    m_reason->setAccessibleName(QStringLiteral("Reason for the stop, sign %1").arg(signNumber));
    if (offered == m_reason->isVisibleTo(this))
        return;
    m_reason->setVisible(offered);
    layOut();
}

void WallTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void WallTile::layOut()
{
    const int margin = std::max(4, std::min(width(), height()) / 40);
    const QRect area = rect().marginsRemoved(QMargins(margin, margin, margin, margin));
    const int w = std::max(area.width(), 1);
    const auto rowHeight = [&](double share) { return std::max(1, int(area.height() * share)); };
    const int titleHeight = rowHeight(TitleShare);
    const int stateHeight = rowHeight(StateShare);
    const int captionHeight = rowHeight(CaptionShare);
    const int timeHeight = rowHeight(TimeShare);
    const int letters = std::max(1, int(captionHeight * LetterShare));

    QFont titleFont = fitted(font(), QString(), QSize(w, int(titleHeight * LetterShare)));
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setGeometry(area.left(), area.top(), w, titleHeight);
    showTitle();
    // With "Reason?" the state's row is shared: the state on the left,
    // the button on the right.
    const bool reason = m_reason->isVisibleTo(this);
    const int stateWidth = reason ? std::max(1, w * 3 / 5) : w;
    QFont stateFont = font();
    stateFont.setBold(true);
    stateFont = fitted(stateFont, SampleState, QSize(stateWidth, int(stateHeight * LetterShare)));
    m_stateLabel->setFont(stateFont);
    m_stateLabel->setGeometry(area.left(), area.top() + titleHeight, stateWidth, stateHeight);
    if (reason) {
        const QRect button(area.left() + stateWidth, area.top() + titleHeight, w - stateWidth, stateHeight);
        QFont reasonFont = font();
        reasonFont.setBold(true);
        reasonFont = fitted(reasonFont, m_reason->text() + QStringLiteral("MM"),
                            QSize(button.width(), int(button.height() * LetterShare * 0.8)));
        m_reason->setFont(reasonFont);
        m_reason->setGeometry(button);
    }
    QPalette white = m_stateLabel->palette();
    white.setColor(QPalette::WindowText, TitleColour);
    m_stateLabel->setPalette(white);

    // A caption and its note share the row, half of it at most each.
    const QSize half(std::max(1, w / 2), letters);
    QFont captionFont = fitted(font(), m_captions[1]->text(), half);
    const QFont noteFont = fitted(font(), m_notes[0]->text() + QStringLiteral("MM"), half);
    if (noteFont.pixelSize() < captionFont.pixelSize())
        captionFont = noteFont;
    QFont timeFont = scalableTimeFace(font());
    timeFont.setBold(true);
    m_border = std::max(2, timeHeight / 30);
    const int inner = std::max(1, timeHeight - 2 * m_border);
    // The digits fill the field inside its frame; their advance has the
    // glyphs' own bearings at either end.
    timeFont = fitted(timeFont, SampleTime, QSize(std::max(1, w - 2 * m_border), inner));

    int y = area.top() + titleHeight + stateHeight;
    for (size_t channel = 0; channel < 2; ++channel) {
        QLabel *caption = m_captions[channel];
        QLabel *note = m_notes[channel];
        caption->setFont(captionFont);
        note->setFont(captionFont);
        const QFontMetrics metrics(captionFont);
        const int noteWidth = std::min(w / 2, metrics.horizontalAdvance(note->text()) + metrics.height());
        caption->setGeometry(area.left(), y, w - noteWidth, captionHeight);
        note->setGeometry(area.right() + 1 - noteWidth, y + (captionHeight - letters) / 2, noteWidth, letters);
        y += captionHeight;
        m_times[channel]->setFont(timeFont);
        m_times[channel]->setGeometry(area.left(), y, w, timeHeight);
        y += timeHeight;
        showDevice(int(channel));
    }
}

void WallTile::showTitle()
{
    const QFontMetrics metrics(m_titleLabel->font());
    m_titleLabel->setText(metrics.elidedText(m_title, Qt::ElideRight, m_titleLabel->width()));
    m_titleLabel->setToolTip(m_title);
}

void WallTile::showDevice(int channel)
{
    const DeviceLook &look = m_looks.at(size_t(channel));
    const QColor digits = !look.configured ? DimDigitsColour : look.stale ? DeviceLook::staleColour() : LiveColour;
    const QColor frame = look.gaveUp ? DeviceLook::gaveUpColour() : QColor(Qt::black);
    QLabel *time = m_times[size_t(channel)];
    const QString sheet = QStringLiteral("QLabel { color: %1; background-color: black; border: %2px solid %3; }")
                              .arg(colourText(digits))
                              .arg(m_border)
                              .arg(colourText(frame));
    if (time->styleSheet() != sheet)
        time->setStyleSheet(sheet);
    time->setText(look.time);
    m_notes[size_t(channel)]->setVisible(look.gaveUp);

    QPalette caption = palette();
    caption.setColor(QPalette::WindowText, look.configured ? CaptionColour : DimColour);
    m_captions[size_t(channel)]->setPalette(caption);
    // A sign with neither device is dim as a whole.
    QPalette title = palette();
    title.setColor(QPalette::WindowText, m_looks[0].configured || m_looks[1].configured ? TitleColour : DimColour);
    m_titleLabel->setPalette(title);
}
