#pragma once
// The hand-off from the launcher to the recovery program: the embedded engine is written to a per-user
// folder and started as a process of its own, on the disks and volumes the launcher was given; the
// launcher then closes.

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class QWidget;

struct EngineStart {
    bool ok = false;
    pid_t pid = 0;
    QString error;  // what went wrong, for the user
};

// $XDG_DATA_HOME/zantro, or ~/.local/share/zantro when XDG_DATA_HOME is unset or not absolute.
[[nodiscard]] QString EngineFolder();

// Writes image as "zantro" into folder and starts exactly that file with arguments, without waiting.
//
// Anyone who could replace the folder, or a folder above it, could swap the program we start, so:
// the folder is created with mode 0700 when missing; it must be a real folder (not a link) owned by
// this user that no one else may write to; every folder above it must belong to this user or to root
// and may be writable by others only when it is sticky (as /tmp is: others cannot rename or remove
// what is ours in it). The folders are opened one by one from "/" without following links, and all
// later steps work through the folder's descriptor. The program is written to a temporary name with
// mode 0700 and renamed over the old one, so a stale or damaged copy is always replaced and a
// half-written one never started; the file started is the one written, by its descriptor (fexecve),
// whatever the path names by then.
//
// The recovery program finds its help pages where the launcher found its own: their folder is passed
// in ZANTRO_DATA_DIR.
[[nodiscard]] EngineStart WriteAndStartEngine(std::span<const std::uint8_t> image, const QString& folder,
                                              const std::vector<std::string>& arguments = {});

// Hands off to the embedded engine with the disks and volumes the launcher was given. True when it
// runs; on failure the reason is shown in a message box over parent and the caller stays open.
[[nodiscard]] bool HandOffToEngine(QWidget* parent);

namespace handoff_testing {
// Runs after the program is written and checked, just before it is started: where a swap of the
// folder would have to happen. Tests only; an empty function removes it.
void SetBeforeStartHook(std::function<void()> hook);
}  // namespace handoff_testing
