#include "ui/signconfigdialog.h"
#include "ui_signconfigdialog.h"

#include "model/errors.h"
#include "model/signnames.h"
#include "model/signtable.h"
#include "model/timetext.h"
#include "ui/errorreport.h"

#include <QKeyEvent>
#include <QScreen>

#include <array>
#include <tuple>
#include <vector>

// Blanks and control characters (codes 0 to 32) off both ends; unlike
// QString::trimmed, nothing above 32 is taken.
static QString trimControls(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= 32)
        --end;
    return s.mid(begin, end - begin);
}

SignConfigDialog::SignConfigDialog(SignTable &signs, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::SignConfigDialog>()), m_signs(signs)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(367, 229);
    fitToFont();
    connect(ui->okButton, &QPushButton::clicked, this, &SignConfigDialog::okClicked);
    // The labels beside the fields are not their buddies; names only.
    ui->elapsedAddressEdit->setAccessibleName(QStringLiteral("Elapsed IP Address"));
    ui->downtimeAddressEdit->setAccessibleName(QStringLiteral("Downtime IP Address"));
    const std::array<MaskEdit *, 3> starts{ui->startEdit1, ui->startEdit2, ui->startEdit3};
    for (size_t n = 0; n < starts.size(); ++n)
        starts[n]->setAccessibleName(QStringLiteral("Reset %1 start").arg(n + 1));
    ui->nameEdit->setAccessibleName(QStringLiteral("Name"));
}

SignConfigDialog::~SignConfigDialog() = default;

// The layout was drawn for an 8-point font. Use that size here too, and let
// the labels grow to fit their text on the side away from their field, and
// the start fields widen to show a whole time, as this platform's fonts run
// wider. A row of labels that still does not fit from the left edge takes
// the room up to its field, and then the field and everything right of it
// move right, the dialog widening with them: every label shows its whole
// text and overlaps nothing, on any font.
void SignConfigDialog::fitToFont()
{
    QFont f = font();
    if (f.pointSizeF() > 8)
        f.setPointSizeF(8);
    setFont(f);

    fitRow({ui->Label1}, ui->elapsedAddressEdit);
    fitRow({ui->Label2}, ui->elapsedAddressEdit);
    fitRow({ui->Label3}, ui->downtimeAddressEdit);
    fitRow({ui->Label15, ui->Label9}, ui->startEdit1);
    fitRow({ui->Label14, ui->Label10}, ui->startEdit2);
    fitRow({ui->Label13, ui->Label11}, ui->startEdit3);
    fitRow({ui->nameLabel}, ui->nameEdit);

    QLabel *heading = ui->Label12;
    heading->resize(heading->size().expandedTo(heading->sizeHint()));
    if (heading->geometry().right() + LabelGap >= width())
        setFixedSize(heading->geometry().right() + LabelGap + 1, height());
    for (MaskEdit *edit : {ui->startEdit1, ui->startEdit2, ui->startEdit3}) {
        const int needed = edit->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 14;
        edit->resize(qMax(edit->width(), needed), edit->height());
    }
}

// The labels, nearest the field first, right-aligned and each growing left
// from its drawn right edge, or from the one before it less the gap.
void SignConfigDialog::fitRow(std::initializer_list<QLabel *> labels, const QWidget *field)
{
    std::vector<QSize> sizes;
    std::vector<int> rights;
    for (QLabel *label : labels) {
        sizes.push_back(label->size().expandedTo(label->sizeHint()));
        rights.push_back(label->geometry().right());
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    // Lays the row out from the first label's right edge; tight packs each
    // next label against the one before. Returns the leftmost x.
    const auto place = [&](int right, bool tight) {
        int x = 0;
        size_t n = 0;
        for (QLabel *label : labels) {
            if (n > 0)
                right = tight ? x - LabelGap : qMin(rights[n], x - LabelGap);
            x = right - sizes[n].width() + 1;
            label->setGeometry(x, label->y(), sizes[n].width(), sizes[n].height());
            ++n;
        }
        return x;
    };
    if (place(rights.front(), false) >= 0)
        return;
    // Short of the left edge: the row packed tight from where it must end.
    int right = qMax(rights.front(), rights.front() - place(rights.front(), true));
    const int room = field->x() - LabelGap;
    if (right > room) {
        const int grow = right - room;
        const int from = field->x();
        for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->x() >= from)
                w->move(w->x() + grow, w->y());
        }
        setFixedSize(width() + grow, height());
    }
    place(right, true);
}

void SignConfigDialog::editSign(int i)
{
    Q_ASSERT(i >= 0 && i < int(m_signs.size()));
    m_sign = i;
    setWindowTitle(QStringLiteral("Configure Sign %1").arg(i + 1));
    loadFields();
    // The first field has the focus, its text selected as by Tab, so that
    // what is typed first goes there and not to "Ok".
    ui->elapsedAddressEdit->setFocus(Qt::TabFocusReason);
    exec();
}

// A stored start past 24:00 never comes round on the clock, so it shows as
// what it does: no reset. Its own text (65535 would read 19:15) would
// promise a reset that never happens.
static QString startText(quint16 minutes)
{
    return minutesToHhmm(qMin<quint16>(minutes, 1440));
}

void SignConfigDialog::loadFields()
{
    const SignConfig &c = m_signs[m_sign].config;
    const std::array<QLineEdit *, 2> addresses{ui->elapsedAddressEdit, ui->downtimeAddressEdit};
    for (size_t n = 0; n < addresses.size(); ++n) {
        addresses[n]->setText(c.address(int(n)));
        m_loadedAddresses[n] = addresses[n]->text();
    }
    const std::array<MaskEdit *, 3> fields{ui->startEdit1, ui->startEdit2, ui->startEdit3};
    for (size_t n = 0; n < fields.size(); ++n) {
        fields[n]->setText(startText(c.startMinutes[n]));
        m_loadedTimes[n] = fields[n]->maskedText();
    }
    ui->nameEdit->setText(m_signs[m_sign].name);
    m_loadedName = ui->nameEdit->text();
}

// The bytes an address has in the file.
static constexpr qsizetype AddressBytes =
    std::tuple_size_v<decltype(decltype(SignConfig::addresses)::value_type::text)>;

// The changed address of a field, refused when the file cannot hold it:
// cut, a host name would name another host.
static QString checkedAddress(const QLabel *name, const QString &text)
{
    const QString address = trimControls(text);
    if (toAnsi(address).size() > AddressBytes) {
        // A pasted screenful would not fit the box.
        qsizetype cut = 57;
        if (address.size() > 60 && address.at(cut - 1).isHighSurrogate())
            --cut;
        const QString shown = address.size() > 60 ? address.left(cut) + QStringLiteral("...") : address;
        throw Exception(QStringLiteral("%1 %2 is too long. Enter at most %3 bytes (one per ASCII "
                                       "character).")
                            .arg(name->text(), shown, QString::number(AddressBytes)));
    }
    return address;
}

// The changed start of a field in minutes. A field with a blank required
// position is refused as the field itself refuses to let the focus go;
// read as it stands, "12:6_" would be 12:06 and "__:__" midnight.
static quint16 checkedStart(const QLabel *name, const MaskEdit *field)
{
    const QString time = field->maskedText();
    if (field->firstUnfilledPosition() >= 0 || !isValidHhmm(time)) {
        throw Exception(QStringLiteral("%1 %2 is not a time of day. Enter 00:00 to 24:00 "
                                       "(24:00 for no reset).")
                            .arg(name->text(), field->displayText()));
    }
    return hhmmToMinutes(time);
}

// The changed name of the field, trimmed. The field's length limit may
// have cut a character outside the BMP in half; the half goes too.
static QString checkedName(const QLabel *label, const QString &text)
{
    QString name = text.trimmed();
    if (!name.isEmpty() && name.back().isHighSurrogate())
        name = name.chopped(1).trimmed();
    if (hasControlCharacter(name)) {
        throw Exception(QStringLiteral("%1 has a control character, such as a tab or a line end. Enter the name "
                                       "without it.")
                            .arg(label->text()));
    }
    return name;
}

void SignConfigDialog::saveFields()
{
    const std::array<const QLineEdit *, 2> addressFields{ui->elapsedAddressEdit, ui->downtimeAddressEdit};
    const std::array<const QLabel *, 2> addressNames{ui->Label1, ui->Label3};
    const std::array<const MaskEdit *, 3> fields{ui->startEdit1, ui->startEdit2, ui->startEdit3};
    const std::array<const QLabel *, 3> names{ui->Label9, ui->Label10, ui->Label11};

    // A field showing what it was loaded with is not the user's to store:
    // the record keeps its value, whatever another tool put there. Every
    // changed field is checked, in the order of the form, before anything
    // is stored.
    std::array<std::optional<QString>, 2> addresses;
    for (size_t n = 0; n < addressFields.size(); ++n) {
        const QString text = addressFields[n]->text();
        if (text != m_loadedAddresses[n])
            addresses[n] = checkedAddress(addressNames[n], text);
    }
    std::array<std::optional<quint16>, 3> minutes;
    for (size_t n = 0; n < fields.size(); ++n) {
        if (fields[n]->maskedText() != m_loadedTimes[n])
            minutes[n] = checkedStart(names[n], fields[n]);
    }
    std::optional<QString> name;
    if (ui->nameEdit->text() != m_loadedName)
        name = checkedName(ui->nameLabel, ui->nameEdit->text());

    SignConfig &c = m_signs[m_sign].config;
    for (size_t n = 0; n < addresses.size(); ++n) {
        if (addresses[n])
            c.setAddress(int(n), *addresses[n]);
    }
    for (size_t n = 0; n < minutes.size(); ++n) {
        if (minutes[n])
            c.startMinutes[n] = *minutes[n];
    }
    if (name)
        m_signs[m_sign].name = *name;
}

void SignConfigDialog::okClicked()
{
    ErrorReport::guard([this] {
        saveFields();
        accept();
    });
}

void SignConfigDialog::keyPressEvent(QKeyEvent *event)
{
    // There is no cancel button: Escape does not close the dialog.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SignConfigDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        if (m_lastPos) {
            move(*m_lastPos);
        } else {
            const QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
            if (screen) {
                QRect frame = frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                move(frame.topLeft());
            }
        }
    }
    // Having moved, QDialog leaves the position alone.
    QDialog::showEvent(event);
}

void SignConfigDialog::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous())
        m_lastPos = pos();
    QDialog::hideEvent(event);
}
