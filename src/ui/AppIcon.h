#pragma once

namespace vantrel {

// The app's icon name, the application id, as the launcher entry and the windows use it.
inline constexpr char appIconName[] = "app.vantrel.Studio";

// Makes the app's icons findable by name (they live in share/icons beside the resources, which the
// icon theme does not search when the app runs from its build folder) and gives every window the
// app's icon. Needs the display.
void registerAppIcon();

} // namespace vantrel
