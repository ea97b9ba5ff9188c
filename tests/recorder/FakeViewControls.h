// Form controls that remember what the view's logic set, for tests without a display.
#pragma once

#include "ResourceIds.h"
#include "ViewControls.h"

#include <map>
#include <string>

// A ViewControls that draws nothing. Each setter stores its argument in a public field keyed by
// control id, and each action with no arguments only counts its calls, so a test can drive the
// view and then read what it asked for. WindowExists and ViewWindow return whatever the test put
// in `exists` and `window`.
class FakeViewControls : public ViewControls {
public:
    bool WindowExists() const override { return exists; }
    HWND ViewWindow() const override { return window; }
    void SetButtonImage(UINT id, StateImage image) override { images[id] = image; }
    void SetLampImage(UINT id, StateImage image) override { images[id] = image; }
    void EnableControl(UINT id, bool enabled) override { this->enabled[id] = enabled; }
    void SetText(UINT id, const std::string& text) override { texts[id] = text; }
    // The field records the canRecord flag as passed. The true or false value is stored unchanged.
    void SetUnsavedLabelColour(bool canRecord) override { labelDarkRed = canRecord; }
    void SetupSlider(int minimum, int maximum, int lineSize, int pageSize) override
    {
        sliderMin = minimum;
        sliderMax = maximum;
        sliderLine = lineSize;
        sliderPage = pageSize;
    }
    void SetSliderPos(int position) override { slider = position; }
    int GetSliderPos() const override { return slider; }
    void SetLabelFont() override { ++labelFontCalls; }
    void LoadStateBitmaps() override { ++bitmapLoads; }
    void RefreshLater(UINT milliseconds) override
    {
        ++refreshRequests;
        refreshDelay = milliseconds;
    }
    void ResizeParentToFit() override { ++resizes; }

    // The default of true makes the view act as if its window were present.
    bool exists = true;
    HWND window = 0;
    std::map<UINT, StateImage> images;
    std::map<UINT, bool> enabled;
    std::map<UINT, std::string> texts;
    bool labelDarkRed = false;
    // A value of -1 marks a slider setting that SetupSlider has not yet set.
    int sliderMin = -1, sliderMax = -1, sliderLine = -1, sliderPage = -1;
    // GetSliderPos returns this field, so a test can set it to act as if the user moved the
    // slider.
    int slider = -1;
    int labelFontCalls = 0;
    int bitmapLoads = 0;
    int resizes = 0;
    int refreshRequests = 0;
    // This holds only the delay of the latest RefreshLater call.
    UINT refreshDelay = 0;
};
