#pragma once
// The application's identity and process-wide settings, made once before any window exists: its
// names (which place the settings file), its desktop file and icon, staying alive without windows,
// and the system log. The program and the test driver start the same way through it.

namespace stashwell {

void configureApplication();

} // namespace stashwell
