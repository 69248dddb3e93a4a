#pragma once
// The platform mode: NT (devices of whole disks and volumes are opened as files) or the compatibility
// mode of the old Windows 95/98 family (disk services through VWIN32, a BIOS disk library and
// controller ports).
//
// Only NT mode is built. The compatibility mode needs privileged port access and a BIOS disk library
// that no supported platform offers; the decision point is kept so the disk families keep their
// two-branch shape, but it always answers NT.

[[nodiscard]] bool IsCompatibilityMode();

// Decides the mode once at start-up, before any device is opened. On Windows this is where
// "\\.\VWIN32" would be tried; here it sets NT mode.
void InitPlatformMode();
