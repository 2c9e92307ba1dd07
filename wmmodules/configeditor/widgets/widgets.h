#pragma once
// The widget classes on WinBase: label, button, radio button, line input, slider and colour
// selector.
#include <functional>
#include <memory>
#include <string>

#include "kit.h"

// A bevelled label; the text lives in an inner window inside the bevel.
class WinText : public WinBase {
  public:
    WinText(WinBase* parent, int width, int height, int x, int y, const char* text);
    ~WinText() override;

    void Draw(XEvent* event) override;
    void OnResize(int width, int height, XEvent* event) override;
    void Redraw(bool clear) override;
    void SetBevelWidth(int width) override;

    void SetText(const char* new_text) { text = new_text; }
    void RefreshBackground();

    const char* text = nullptr; // the caller's string, not copied
    Window inner = 0;
};

class WinButton : public WinText {
  public:
    // new_raised: 0 the button now stays pressed, 1 it is raised again.
    using Callback = std::function<void(int new_raised, WinButton* button)>;

    WinButton(WinBase* parent, int width, int height, int x, int y, const char* label);

    void OnButtonPress(XEvent* event) override;
    void OnButtonRelease(XEvent* event) override;

    void SetCallback(Callback cb) { callback = std::move(cb); }
    void SetMomentary(bool on) { momentary = on; }

    bool momentary = false;
    bool saved_raised = false;
    Callback callback;
};

// A button with a square indicator left of its label.
class WinRadioButton : public WinButton {
  public:
    WinRadioButton(WinBase* parent, int width, int height, int x, int y, const char* label);

    void Draw(XEvent* event) override;
    void OnResize(int width, int height, XEvent* event) override;
    void SetBevelWidth(int width) override;

    int indicator_size = 0;

  private:
    void PlaceInner();
};

// A one-line text field with an Emacs-style line editor.
class WinInput : public WinText {
  public:
    using EnterCallback = std::function<void(int length, const char* text)>;

    WinInput(WinBase* parent, int width, int height, int x, int y, const char* initial);
    ~WinInput() override;

    void Draw(XEvent* event) override;
    void OnKeyPress(XEvent* event) override;

    void SetEnterCallback(EnterCallback cb) { enter_callback = std::move(cb); }
    const char* GetText() const { return buffer_; }
    void SetText(const char* new_text);
    // Applies one byte to the line as the editor does for a key.
    void EditByte(unsigned char byte);
    // The bytes a key press stands for (cursor and function keys as terminal sequences).
    static std::string TranslateKey(XKeyEvent* event);

    int text_x = 0;
    int length = 0;
    int capacity = 0;
    int cursor = 0;
    int end = 0;
    EnterCallback enter_callback;

  private:
    char* buffer_ = nullptr;
};

class WinSlider : public WinBase {
  public:
    using Callback = std::function<void(float value, WinSlider* slider)>;

    WinSlider(WinBase* parent, int width, int height, int x, int y, float minimum, float maximum,
              float value);

    void Draw(XEvent* event) override;
    void OnButtonPress(XEvent* event) override;
    void OnButtonRelease(XEvent* event) override;
    void OnMotion(XEvent* event) override;

    void SetMinimum(float v) { minimum = v; }
    void SetMaximum(float v) { maximum = v; }
    void SetValue(float v) { value = v; }
    void SetCallback(Callback cb) { callback = std::move(cb); }

    // Drawing geometry: groove from GrooveStart to GrooveEnd, knob at KnobX.
    int GrooveStart() const;
    int GrooveEnd() const;
    int KnobX() const;
    // The value a pointer at x stands for, within the range.
    float ValueAt(int px) const;

    float minimum = 0, maximum = 0, value = 0;
    Callback callback;

  private:
    void TrackPointer(int px);
};

// Three channel sliders and a swatch showing the colour they make.
class WinColorSelector : public WinBase {
  public:
    using Callback = std::function<void(float red, float green, float blue)>;

    WinColorSelector(WinBase* parent, int width, int height, int x, int y);
    ~WinColorSelector() override;

    void SetColor(float r, float g, float b);
    void SetCallback(Callback cb) { callback = std::move(cb); }

    float red = 32000, green = 32000, blue = 32000;
    std::unique_ptr<WinSlider> sliders[3];
    std::unique_ptr<WinBase> swatch;
    unsigned long cell = 0;
    Callback callback;

  private:
    void OnChannel(float value, WinSlider* slider);
    void ShowColour();

    bool writable_cell_ = false; // a read-write cell whose colour is stored in place
    bool readonly_mode_ = false; // no writable cells: a read-only cell per change
    bool readonly_cell_ = false; // that cell is allocated
};
