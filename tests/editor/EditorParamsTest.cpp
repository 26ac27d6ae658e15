// The page's controls are the plugin's host parameters: the same ids, the
// same names as hosts show, the same ranges, defaults and choices, as the
// real page in the real web view holds them. A parameter added to, changed
// in or dropped from one side and not the other fails here.

#include "editor/RealEditorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class EditorParams : public RealEditorRig
{
};

// What the page's kit holds for each control, and whether it has the on/off
// switch and at what it starts.
const char* const pageParams = R"JS((function () {
  var kit = ZarnetLite.kit, out = {};
  Object.keys(kit.specs).forEach(function (id) {
    var s = kit.specs[id];
    out[id] = { label: s.label, min: s.min, max: s.max, def: s.def, choices: s.choices || null };
  });
  return { specs: out, bypassStart: kit.v.bypass, hasSwitch: !!document.getElementById('litePower') };
})())JS";

}  // namespace

TEST_F (EditorParams, ThePagesControlsAreTheHostParameters)
{
    ASSERT_TRUE (ready()) << "the page never said \"ready\"";
    const auto page = eval (pageParams);
    ASSERT_TRUE (page.isObject());
    const auto specs = page["specs"];
    int matched = 0;
    for (const auto& p : processor->config.params)
    {
        SCOPED_TRACE (p.id.toStdString());
        if (p.id == "bypass")
        {
            // The on/off switch, not a knob: it starts where the parameter does.
            EXPECT_TRUE ((bool) page["hasSwitch"]);
            EXPECT_EQ ((double) page["bypassStart"], (double) p.def);
            ++matched;
            continue;
        }
        const auto s = specs[juce::Identifier (p.id)];
        ASSERT_TRUE (s.isObject()) << "the page has no control for " << p.id;
        EXPECT_EQ (s["label"].toString(), p.name);
        EXPECT_NEAR ((double) s["min"], (double) p.min, 1e-6);
        EXPECT_NEAR ((double) s["max"], (double) p.max, 1e-6);
        EXPECT_NEAR ((double) s["def"], (double) p.def, 1e-6);
        if (p.kind == bm::ParamSpec::Choice)
        {
            const auto* choices = s["choices"].getArray();
            ASSERT_NE (choices, nullptr) << "the page shows " << p.id << " as a knob, not a choice";
            ASSERT_EQ (choices->size(), p.choices.size());
            for (int i = 0; i < p.choices.size(); ++i)
                EXPECT_EQ ((*choices)[i].toString(), p.choices[i]);
        }
        ++matched;
    }
    EXPECT_EQ (matched, (int) processor->config.params.size());
    EXPECT_EQ (specs.getDynamicObject()->getProperties().size() + 1, (int) processor->config.params.size())
        << "the page has controls the plugin does not";
}
