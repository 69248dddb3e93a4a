/*
 * Shows the selected entry in a stacked content area, with a facts block under it. The content
 * area holds a message, a fitted picture, a text's first lines or a hex dump of the first bytes.
 * The Show* calls cancel any pending picture request first. They then fill the facts through
 * showFacts and pick a page. Texts, hex and folder counts are read at once, while a picture is
 * requested from PictureJobs under a ticket. onPicture accepts only the result whose ticket
 * matches the current one. Resizing refits both the picture and the hex row width.
 */
#include "engine/ui/preview_pane.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "engine/content/file_bytes.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/inspect/content_preview.h"
#include "engine/inspect/folder_counts.h"
#include "engine/inspect/used_units.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_table.h"
#include "engine/ui/controls/hex_edit_base.h"
#include "engine/ui/picture_jobs.h"
#include "engine/ui/ui_resources.h"

namespace {

// The pane is never laid out narrower than this many pixels.
constexpr int kMinimumWidth = 220;
// Caps how many lines PreviewText turns into the text page.
constexpr std::size_t kTextLines = 200;

QString tableText(unsigned id) {
    return QString::fromStdString(LoadString(id));
}

// A label that wraps its text, takes the width its row leaves, and lets the user copy it.
QLabel* factLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A fact's name.
QLabel* keyLabel(unsigned id, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(LoadString(id)), parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A fact's row shows only when the entry has that fact.
void showFact(QLabel* key, QLabel* value, const std::string& text) {
    // The text is set even when empty, so a hidden row never keeps the previous entry's value.
    value->setText(QString::fromStdString(text));
    key->setVisible(!text.empty());
    value->setVisible(!text.empty());
}

}  // namespace

CPreviewPane::CPreviewPane(QWidget* parent) : QWidget(parent), m_jobs(new PictureJobs(1, this)) {
    setMinimumWidth(kMinimumWidth);
    // Results reach onPicture, which drops any whose ticket is no longer m_ticket.
    connect(m_jobs, &PictureJobs::finished, this, &CPreviewPane::onPicture);

    m_pages = new QStackedWidget(this);
    m_message = new QLabel(m_pages);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMargin(8);
    // The pages are added in this order: message (index 0), picture (1), text (2), hex (3).
    // showPicture selects the picture page by index 1, so this order must hold.
    m_pages->addWidget(m_message);

    auto* picturePage = new QWidget(m_pages);
    m_pictureArea = new QLabel(picturePage);
    m_pictureArea->setAlignment(Qt::AlignCenter);
    // The picture is fitted to the area, never the area to the picture.
    m_pictureArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_pictureArea->setMinimumSize(64, 64);
    m_pictureSize = new QLabel(picturePage);
    m_pictureSize->setAlignment(Qt::AlignCenter);
    m_pictureNote = new QLabel(tableText(kStrPictureIncomplete), picturePage);
    m_pictureNote->setAlignment(Qt::AlignCenter);
    m_pictureNote->setWordWrap(true);
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->setContentsMargins(4, 4, 4, 4);
    // Stretch 1 gives the picture area all the spare height, so the size text and the note keep
    // their natural height beneath it.
    pictureLayout->addWidget(m_pictureArea, 1);
    pictureLayout->addWidget(m_pictureSize);
    pictureLayout->addWidget(m_pictureNote);
    m_pages->addWidget(picturePage);

    m_text = new QPlainTextEdit(m_pages);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pages->addWidget(m_text);

    m_hex = new CHexEditBase(m_pages);
    m_hex->SetReadOnly(true);
    m_hex->SetShowAddress(true);
    // Four address digits, which suggests the first bytes read stay within a 16-bit range of
    // offsets.
    m_hex->SetAddressDigits(4);
    m_hex->SetShowCharacters(true);
    // Always there, so the rows are fitted to the width they will have.
    m_hex->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pages->addWidget(m_hex);

    m_facts = new QWidget(this);
    m_name = factLabel(m_facts);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_sizeKey = keyLabel(kStrPaneSize, m_facts);
    m_size = factLabel(m_facts);
    m_typeKey = keyLabel(kStrPaneType, m_facts);
    m_type = factLabel(m_facts);
    m_dateKey = keyLabel(kStrPaneDate, m_facts);
    m_date = factLabel(m_facts);
    m_chanceKey = keyLabel(kStrPaneChance, m_facts);
    m_chanceMark = new QLabel(m_facts);
    m_chance = factLabel(m_facts);
    m_usedUnits = factLabel(m_facts);
    // One row per fact, the names as wide as the widest so that the values line up.
    int keyWidth = 0;
    // Measured before any fixed width is set, so each hint is the name's own text width.
    for (QLabel* key : {m_sizeKey, m_typeKey, m_dateKey, m_chanceKey}) {
        keyWidth = std::max(keyWidth, key->sizeHint().width());
    }
    auto* facts = new QVBoxLayout(m_facts);
    facts->setContentsMargins(6, 4, 6, 6);
    facts->setSpacing(3);
    facts->addWidget(m_name);
    const std::pair<QLabel*, QWidget*> rows[] = {
        {m_sizeKey, m_size}, {m_typeKey, m_type}, {m_dateKey, m_date}, {m_chanceKey, m_chance}};
    for (const auto& [key, value] : rows) {
        key->setFixedWidth(keyWidth);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(key);
        // Only the chance row has a rating icon, placed between the name and the value.
        if (key == m_chanceKey) {
            row->addWidget(m_chanceMark);
        }
        row->addWidget(value, 1);
        facts->addLayout(row);
    }
    // Without a key, the used-units line spans the whole width under the rows.
    facts->addWidget(m_usedUnits);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pages, 1);
    layout->addWidget(line);
    layout->addWidget(m_facts);
    // Starts in the "nothing" state: facts hidden, message page shown.
    ShowNothing();
}

void CPreviewPane::CancelPicture() {
    // A ticket of 0 means nothing is pending. Resetting to 0 after cancelling also makes any late
    // result fail the ticket check in onPicture.
    if (m_ticket != 0) {
        m_jobs->Cancel(m_ticket);
        m_ticket = 0;
    }
}

void CPreviewPane::showMessage(const QString& shown) {
    m_content = Content::kMessage;
    m_message->setText(shown);
    m_pages->setCurrentWidget(m_message);
}

void CPreviewPane::ShowNothing() {
    CancelPicture();
    // A null entry hides the whole facts block.
    showFacts(nullptr, false);
    showMessage(tableText(kStrPaneNothing));
}

void CPreviewPane::ShowSelectionCount(int rows) {
    CancelPicture();
    showFacts(nullptr, false);
    showMessage(QString::fromStdString(FormatString(kStrPaneSelected, std::to_string(rows))));
}

void CPreviewPane::ShowFolder(const FileTable& table, FileEntry& folder, const QString& shownName) {
    CancelPicture();
    // Folders get facts without the recovery chance.
    showFacts(&folder, false);
    if (!shownName.isEmpty()) {
        // Set after showFacts so the given name replaces the entry's own name.
        m_name->setText(shownName);
    }
    // Whether empty folders are counted follows the user's setting. The five numbers fill the
    // format string in this order: files, deleted files, folders, deleted folders, total file
    // bytes.
    const FolderCounts counts = CountFolder(table, folder, AppSettings().showEmptyFolders);
    showMessage(QString::fromStdString(FormatString(
        kStrPaneFolderCounts,
        {std::to_string(counts.files), std::to_string(counts.deletedFiles), std::to_string(counts.folders),
         std::to_string(counts.deletedFolders), ByteCountText(counts.fileBytes)})));
}

void CPreviewPane::ShowEntry(const FileTable& table, FileEntry& entry) {
    // Folders take the folder path, which does its own CancelPicture and facts.
    if (entry.isFolder) {
        ShowFolder(table, entry);
        return;
    }
    CancelPicture();
    showFacts(&entry, true);
    // A zero-byte file shows a message with no read and no picture request.
    if (entry.size == 0) {
        showMessage(tableText(kStrFileEmpty));
        return;
    }
    // The kind is chosen from the entry's name alone, not from its bytes.
    switch (PreviewKindOf(entry.name)) {
        case PreviewKind::kPicture:
            showPicture(entry);
            break;
        case PreviewKind::kText:
            showText(entry);
            break;
        case PreviewKind::kHex:
            showHex(entry);
            break;
    }
}

void CPreviewPane::showFacts(FileEntry* entry, bool withChance) {
    // Every show call passes through here, so the block's visibility always matches whether an
    // entry is shown.
    m_facts->setVisible(entry != nullptr);
    if (entry == nullptr) {
        return;
    }
    m_name->setText(QString::fromStdString(entry->name));
    showFact(m_sizeKey, m_size, SizeText(*entry));
    showFact(m_typeKey, m_type, TypeText(*entry));
    showFact(m_dateKey, m_date, DateText(*entry));

    // The chance as the list shows it (an NTFS file is rated here when the list has not yet).
    const std::string chance = withChance && AppSettings().showRecoveryChanses ? RatingText(*entry) : "";
    showFact(m_chanceKey, m_chance, chance);
    m_chanceMark->setVisible(!chance.empty());
    if (!chance.empty()) {
        // The icon comes from entry->rating, which RatingText may have just filled in.
        m_chanceMark->setPixmap(UiResources::Get().ratingMark(entry->rating).pixmap(16, 16));
    }
    QString used;
    // Counted only for a poor rating. When CountUsedUnits returns nothing, the line stays empty
    // and hidden.
    if (!chance.empty() && entry->rating == kChancePoor) {
        if (const auto use = CountUsedUnits(*entry)) {
            used = QString::fromStdString(
                FormatString(kStrPaneUsedUnits, {std::to_string(use->units), std::to_string(use->used)}));
        }
    }
    m_usedUnits->setText(used);
    m_usedUnits->setVisible(!used.isEmpty());
}

void CPreviewPane::showPicture(const FileEntry& entry) {
    m_content = Content::kPicture;
    // The previous picture is dropped, so a resize while waiting cannot redraw an older
    // selection's image.
    m_picture = QImage();
    m_pictureArea->clear();
    // The size label shows a reading notice until the result arrives.
    m_pictureSize->setText(tableText(kStrPaneReading));
    m_pictureNote->hide();
    m_pages->setCurrentIndex(1);
    // The ticket is kept so that CancelPicture and onPicture can recognise this request.
    m_ticket = m_jobs->Request(entry, kPictureSide);
}

void CPreviewPane::onPicture(quint64 ticket, const PictureResult& result) {
    if (ticket != m_ticket) {
        return;  // an older selection's picture
    }
    // The request is settled, so pictureOnItsWay turns false before pictureDone is emitted.
    m_ticket = 0;
    switch (result.outcome) {
        case PictureResult::Outcome::kShown:
            m_picture = result.image;
            m_pictureSize->setText(QString::fromStdString(FormatString(
                kStrPanePictureSize,
                {std::to_string(result.fullSize.width()), std::to_string(result.fullSize.height())})));
            // Shown only when the decoder reports a partial picture.
            m_pictureNote->setVisible(result.partial);
            fitPicture();
            break;
        case PictureResult::Outcome::kFileTooLarge:
            showMessage(tableText(kStrPictureTooLarge));
            break;
        case PictureResult::Outcome::kCompressed:
            showMessage(tableText(kStrPictureCompressed));
            break;
        case PictureResult::Outcome::kReadFailed:
            showMessage(tableText(kStrFileReadFailed));
            break;
        case PictureResult::Outcome::kTooManyPixels:
            showMessage(tableText(kStrPanePictureTooLarge));
            break;
        case PictureResult::Outcome::kNoPicture:
            showMessage(tableText(kStrPaneNoPicture));
            // Each failure replaces the picture page with a message, so content() becomes
            // kMessage.
            break;
    }
    // Emitted for every result that matched the ticket, success or failure, and never for dropped
    // ones.
    emit pictureDone();
}

void CPreviewPane::fitPicture() {
    if (m_picture.isNull()) {
        return;
    }
    // Reduced to fit the area, never enlarged past the decoded size.
    const QSize area = m_pictureArea->contentsRect().size().boundedTo(m_picture.size());
    // Before the first layout the area can be empty, and scaling to an empty size would be
    // pointless.
    if (area.isEmpty()) {
        return;
    }
    // Smooth scaling runs on every resize, from the kept decoded image rather than from the last
    // pixmap, so shrinking and then growing loses no detail.
    m_pictureArea->setPixmap(
        QPixmap::fromImage(m_picture.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CPreviewPane::resizeEvent(QResizeEvent* event) {
    // The base handling runs first so the child geometries are current before refitting.
    QWidget::resizeEvent(event);
    fitPicture();
    // Both refits run whatever page is shown. fitPicture returns early while no image is held.
    fitHexRows();
}

void CPreviewPane::fitHexRows() {
    // The widest row of 16, 8 or 4 bytes that the pane shows whole, characters included (the hex
    // control's own fit may round up into a cut column).
    for (const int bytes : {16, 8, 4}) {
        m_hex->SetBytesPerRow(bytes);
        // A maximum of 0 means no horizontal scrolling, so every column is visible. If even 4
        // bytes overflow, the width stays at 4.
        if (m_hex->horizontalScrollBar()->maximum() == 0) {
            return;
        }
    }
}

void CPreviewPane::showText(const FileEntry& entry) {
    FileBytesStatus status = FileBytesStatus::kFailed;
    // At most kPreviewTextBytes bytes are read. Status starts as a failure so that only an
    // explicit kDone counts as success.
    const std::vector<std::uint8_t> bytes = ReadFirstBytes(entry, kPreviewTextBytes, status);
    if (status != FileBytesStatus::kDone) {
        showMessage(
            tableText(status == FileBytesStatus::kCompressed ? kStrPaneCompressed : kStrFileReadFailed));
        return;
    }
    m_content = Content::kText;
    // PreviewText turns the raw bytes into at most kTextLines lines.
    m_text->setPlainText(QString::fromStdString(PreviewText(bytes, kTextLines)));
    m_pages->setCurrentWidget(m_text);
}

void CPreviewPane::showHex(const FileEntry& entry) {
    FileBytesStatus status = FileBytesStatus::kFailed;
    const std::vector<std::uint8_t> bytes = ReadFirstBytes(entry, kPreviewHexBytes, status);
    if (status != FileBytesStatus::kDone) {
        showMessage(
            tableText(status == FileBytesStatus::kCompressed ? kStrPaneCompressed : kStrFileReadFailed));
        return;
    }
    m_content = Content::kHex;
    m_hex->SetData(bytes);
    m_pages->setCurrentWidget(m_hex);
    // Fitted after the data is set and the page shown, so the scroll bar reflects the real
    // content.
    fitHexRows();
}

QString CPreviewPane::message() const {
    // Empty unless the message page is current, even though the label keeps its old text.
    return m_content == Content::kMessage ? m_message->text() : QString();
}

QString CPreviewPane::pictureSizeText() const {
    return m_pictureSize->text();
}

QString CPreviewPane::text() const {
    return m_text->toPlainText();
}

QString CPreviewPane::nameText() const {
    // isHidden reflects the explicit hide done by showFacts, so these read empty for rows not
    // shown, even while the pane itself is not on screen.
    return m_facts->isHidden() ? QString() : m_name->text();
}

QString CPreviewPane::sizeText() const {
    return m_size->isHidden() ? QString() : m_size->text();
}

QString CPreviewPane::dateText() const {
    return m_date->isHidden() ? QString() : m_date->text();
}

QString CPreviewPane::chanceText() const {
    return m_chance->isHidden() ? QString() : m_chance->text();
}

QString CPreviewPane::usedUnitsText() const {
    return m_usedUnits->isHidden() ? QString() : m_usedUnits->text();
}
