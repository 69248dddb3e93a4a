#pragma once
// The file viewer ("文件查看器"): a found file's clusters (or sectors) on the left, those now used by
// other files in red, and the chosen one as a hex dump on the right. It ends with kClose, kRecoverAll
// or kRecoverSelected; the units chosen for the last are read with GetSelectedUnits.

#include <QDialog>

#include <vector>

#include "engine/inspect/file_viewer.h"

class CHexEditBase;
class QLabel;
class QListWidget;
class QPushButton;

class CViewerDlg : public QDialog {
    Q_OBJECT
public:
    // What the dialog ends with.
    static constexpr int kClose = 1;
    static constexpr int kRecoverAll = 182;
    static constexpr int kRecoverSelected = 210;

    // viewer has been opened on the file and outlives the dialog.
    CViewerDlg(FileViewer& viewer, QWidget* parent);

    // The unit records of the selected rows, in list order.
    void GetSelectedUnits(std::vector<UnitRecord>& out) const;

    [[nodiscard]] QListWidget* unitList() const { return m_units; }
    [[nodiscard]] CHexEditBase* hexView() const { return m_hex; }
    [[nodiscard]] QLabel* dataLabel() const { return m_dataLabel; }
    [[nodiscard]] QPushButton* recoverSelectedButton() const { return m_recoverSelected; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showCurrentUnit();
    void onSelectionChanged();

    FileViewer& m_viewer;
    QListWidget* m_units;
    QLabel* m_dataLabel;
    CHexEditBase* m_hex;
    QPushButton* m_recoverSelected;
    QPushButton* m_recoverAll;
    QPushButton* m_close;
    std::vector<std::uint8_t> m_shown;
};
