#pragma once
// The scan wizard: up to four pages that lead from "what happened to my files" to a scan. Page 1
// chooses the kind of scan, page 2 the volume or physical disk (and checks that it opens), page 3 an
// optional range of clusters or sectors, page 4 the file types of the deep scan. The quick scan ends
// on page 2. The wizard only collects choices (and writes the type choices into the filter set on
// Finish); the main frame runs the scan afterwards with choices().

#include <QWizard>
#include <QWizardPage>
#include <cstdint>
#include <string>

#include "engine/ui/dialogs.h"

class CDriveListBase;
class CRangeSlider;
class CTriStateTreeCtrl;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QStackedWidget;
class QTreeWidgetItem;

// The scan kinds, by the ids of their radio buttons.
enum ScanKind : int { kScanQuick = 1027, kScanPhysical = 1059, kScanUniversal = 1064 };

// What the main frame reads after Finish.
struct WizardChoices {
    int scanKind = kScanQuick;
    std::string drive;  // "E:", or for physical disk n the character 123 + n and ":"
    bool partial = false;
    std::uint64_t rangeStart = 0;  // first unit; with rangeEnd both 0 = the whole device
    std::uint64_t rangeEnd = 0;    // end unit, exclusive
};

enum WizardPageId : int { kPageKind = 1, kPageDevice = 2, kPageRange = 3, kPageTypes = 4 };

class CScanWizard;

// A page that is told each time it becomes the current page (the property page's set-active step).
class CWizardPageBase : public QWizardPage {
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    virtual void OnSetActive() {}
    // Going back keeps what the user chose on this page.
    void cleanupPage() override {}

protected:
    [[nodiscard]] CScanWizard* sheet() const;
};

// Page 1 (dialog 245): the kind of scan and the start-up check box.
class CWizardPage1 : public CWizardPageBase {
    Q_OBJECT
public:
    explicit CWizardPage1(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool validatePage() override;

    // The description texts of the three kinds.
    [[nodiscard]] static QString Description(int scanKind);

    QRadioButton* m_quickRadio;      // 1027
    QRadioButton* m_physicalRadio;   // 1059
    QRadioButton* m_universalRadio;  // 1064
    QPlainTextEdit* m_description;
    QCheckBox* m_showAtStartUpCheck;

private:
    [[nodiscard]] int checkedKind() const;
    // Stores the start-up box in the settings when it differs from them.
    void saveStartUpChoice();
};

// Page 2 (dialog 246): the volume or physical disk, checked on Next.
class CWizardPage2 : public CWizardPageBase {
    Q_OBJECT
public:
    explicit CWizardPage2(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    // The list shown for the current kind: volumes, or physical disks for universal recovery.
    [[nodiscard]] CDriveListBase* list() const;

    CDriveListBase* m_volumeList;
    CDriveListBase* m_diskList;

private:
    [[nodiscard]] bool checkVolume(const std::string& drive);
    [[nodiscard]] bool checkDisk(int code);

    QStackedWidget* m_lists;
};

// Page 3 (dialog 247): an optional range of clusters (volumes) or sectors (disks).
class CWizardPage3 : public CWizardPageBase {
    Q_OBJECT
public:
    explicit CWizardPage3(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool validatePage() override;

    // The edits' steps, also run when an edit loses the focus.
    void ApplyStartEdit();
    void ApplyEndEdit();

    CRangeSlider* m_slider;  // 1068
    QLineEdit* m_startEdit;  // 1069
    QLineEdit* m_endEdit;    // 1070
    QCheckBox* m_partialScanCheck;

private:
    void applyCheckState();
    void refreshEdits();
    // The device whose size the slider holds, by the first character of its code; 0 for none.
    char m_device = 0;
};

// Page 4 (dialog 248): the file types of the deep scan, by category.
class CWizardPage4 : public CWizardPageBase {
    Q_OBJECT
public:
    explicit CWizardPage4(QWidget* parent = nullptr);
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;

    CTriStateTreeCtrl* m_tree;  // 1065

    // The filter-set index a leaf stands for.
    [[nodiscard]] static int FilterIndexOf(const QTreeWidgetItem* leaf);
};

class CScanWizard : public QWizard {
    Q_OBJECT
public:
    explicit CScanWizard(QWidget* parent = nullptr);

    [[nodiscard]] WizardChoices& choices() { return m_choices; }
    [[nodiscard]] UserDialogs& dialogs() { return m_dialogs; }

    CWizardPage1* m_page1;
    CWizardPage2* m_page2;
    CWizardPage3* m_page3;
    CWizardPage4* m_page4;

private:
    WizardChoices m_choices;
    QtUserDialogs m_dialogs;
};
