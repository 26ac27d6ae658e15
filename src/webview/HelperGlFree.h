// The helper's process without a GL driver (see HelperGlFree.cpp).
#pragma once

namespace bm::helper
{

// Call before gtk_init: keeps GTK and WebKit's window side from loading the
// system's GL driver into this process, when the page comes to us as frames
// in shared memory. WebKit's own processes start with the environment as it
// was: the web process still renders with the driver.
void startWithoutGlDriver();

// Call after gtk_init: gives the variables above back their former values,
// before the first WebKit process starts.
void restoreGlEnvironment();

}  // namespace bm::helper
