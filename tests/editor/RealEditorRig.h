#pragma once
// The real editor with the real page and web view helper, in a window on the
// tests' private X server, and JavaScript evaluated in its page: what the
// editor tests that look at the window share.

#include "editor/ShellEditor.h"
#include "support/GuiRig.h"

#include <gtest/gtest.h>

#include <memory>

class RealEditorRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BM_NEED_X_SERVER();
        processor = std::make_unique<bm::ShellProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<bm::ShellEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<testsupport::TestWindow> (editor.get());
    }

    void TearDown() override
    {
        window = nullptr;
        editor = nullptr;
        processor = nullptr;
    }

    /** Whether the page announced itself (false once the view has failed). */
    bool ready()
    {
        return testsupport::runUntil (
                   [this]
                   {
                       return editor->isPageReady() || editor->getWebView()->getStatus() == bm::WebView::Status::failed;
                   },
                   30000)
            && editor->isPageReady();
    }

    juce::var eval (const juce::String& script)
    {
        bool done = false;
        bm::WebView::EvaluationResult result;
        editor->getWebView()->evaluateJavascript (script,
                                                  [&] (const bm::WebView::EvaluationResult& r)
                                                  {
                                                      result = r;
                                                      done = true;
                                                  });
        testsupport::runUntil (
            [&]
            {
                return done;
            });
        EXPECT_TRUE (result.ok) << script << ": " << result.error;
        return result.value;
    }

    std::unique_ptr<bm::ShellProcessor> processor;
    std::unique_ptr<bm::ShellEditor> editor;
    std::unique_ptr<testsupport::TestWindow> window;
};
