// The framework's plugin wrappers (the standalone application among them)
// create the processor through this one function.

#include "shell/ShellProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new bm::ShellProcessor(); }
