/*
 * Counts a deleted file's units by opening it in a FileViewer, as the preview would, then tallying
 * the viewer's unit list and the units not marked free; the viewer's messages go to dialogs that
 * show nothing.
 */
#include "engine/inspect/used_units.h"

#include "engine/inspect/file_viewer.h"
#include "engine/model/user_interaction.h"

namespace {

// The viewer's messages are for a window the user opened; counting opens none.
class SilentDialogs : public UserDialogs {
public:
    void MessageBox(const std::string&, MessageIcon) override {}
    // Every yes/no question is answered no, so counting never waits for a user.
    bool AskYesNo(const std::string&) override { return false; }
    YesAllNo AskYesAllNo(const std::string&) override { return YesAllNo::kNo; }
    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void ShowLog(const std::string&) override {}
};

}  // namespace

std::optional<UnitUse> CountUsedUnits(const FileEntry& entry) {
    SilentDialogs silent;
    FileViewer viewer;
    if (!viewer.Open(entry, silent)) {
        return std::nullopt;
    }
    UnitUse use;
    use.units = viewer.units().size();
    for (const UnitRecord& unit : viewer.units()) {
        use.used += unit.isFree ? 0 : 1;
    }
    return use;
}
