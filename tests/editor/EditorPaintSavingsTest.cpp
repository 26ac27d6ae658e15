// The real web view shows the same face with and without what the page does
// to paint less: the face's gradients left out under the scene, and the
// scene's inset line (covered by its canvas) left out. The browser tests see
// Chromium; this sees WebKit, where the savings count. The scene is stopped
// first, so both pictures are of the same moment.

#include "editor/RealEditorRig.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using testsupport::runFor;
using testsupport::runUntil;

namespace
{

// Undoes the savings: the gradients whole again, the scene's line back.
const char* withoutSavings = "(function () { var s = document.createElement('style'); s.id = 'noSavings';"
                             " s.textContent = '.lite::before { clip-path: none !important; }"
                             " .liteScene { box-shadow: inset 0 0 0 1px var(--lite-line) !important; }';"
                             " document.head.appendChild(s); return true; })()";

// Makes the scene see-through, so whatever lies under it shows.
const char* seeThroughScene =
    "(function () { var s = document.createElement('style');"
    " s.textContent = '.liteScene { background: transparent !important; } #scene { visibility: hidden !important; }';"
    " document.head.appendChild(s); return true; })()";

class EditorPaintSavings : public RealEditorRig
{
protected:
    std::vector<uint32_t> grab()
    {
        runFor (600);  // the web view has painted the change and the helper shown it
        const auto area = editor->getScreenBounds();
        return testsupport::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    }

    /** Pixels whose colour differs by more than a smoothing step in a channel. */
    static size_t differing (const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs ((int) ((a[i] >> shift) & 0xff) - (int) ((b[i] >> shift) & 0xff)) > 24)
                {
                    ++n;
                    break;
                }
        return n;
    }
};

}  // namespace

TEST_F (EditorPaintSavings, TheFaceLooksTheSameWithoutThem)
{
    ASSERT_TRUE (ready()) << editor->getWebView()->getFailureReason();
    // Stop the scene after the frame under way.
    eval ("window.requestAnimationFrame = function () { return 0; }; true");
    runFor (300);

    // The savings are in force in this web view.
    ASSERT_EQ (
        eval ("getComputedStyle(document.getElementById('app'), '::before').clipPath.indexOf('polygon')").toString(),
        "0");

    const auto with = grab();
    ASSERT_FALSE (with.empty()) << "the screen cannot be read";
    eval (withoutSavings);
    const auto without = grab();
    ASSERT_EQ (with.size(), without.size());
    EXPECT_LT (differing (with, without), with.size() / 2000) << "the face changed where nothing was meant to";

    // Not a vacuous comparison: with the scene see-through, the hole in the
    // gradients shows, and with the gradients whole again it does not.
    eval (seeThroughScene);
    const auto openWhole = grab();
    eval ("document.getElementById('noSavings').remove(); true");
    const auto openHole = grab();
    EXPECT_GT (differing (openWhole, openHole), with.size() / 10) << "no hole under the scene";
}
