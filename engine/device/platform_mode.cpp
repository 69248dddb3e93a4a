/*
 * Keeps the platform mode flag; both functions here leave it at NT.
 */
#include "engine/device/platform_mode.h"

namespace {
bool g_compatibilityMode = false;
}

bool IsCompatibilityMode() { return g_compatibilityMode; }

void InitPlatformMode() { g_compatibilityMode = false; }
