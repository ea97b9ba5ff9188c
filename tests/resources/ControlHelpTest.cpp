/*
 * Checks the help texts the control-help tables give for dialog templates. Every control of the
 * main form and of the settings dialog has one, transport buttons share their commands' prompts,
 * and a text is chosen by template and, for IDC_STATIC labels, by caption. Controls the tables do
 * not know, and the About box, get an empty text.
 */
#include "ControlHelp.h"

#include "ResourceIds.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Returns the first control with the given id and, when a caption is given, exactly that text; the
// caption picks one label among those sharing IDC_STATIC. If no control matches, it throws, which
// fails the test.
const TemplateControl& ControlOf(const DialogTemplate& dialog, UINT id, const char* caption = nullptr)
{
    for (const TemplateControl& control : dialog.controls)
        if (control.id == id && (caption == nullptr || (control.text != nullptr && std::string(control.text) == caption)))
            return control;
    throw std::runtime_error("no such control");
}

TEST(ControlHelp, EveryControlOfTheFormAndTheSettingsDialogHasAText)
{
    const struct {
        UINT templateId;
        const DialogTemplate& dialog;
    } templates[] = {{IDD_WAVEHARVESTER_FORM, MainFormTemplate()}, {IDD_SETTINGS, SettingsDialogTemplate()}};
    for (const auto& [templateId, dialog] : templates) {
        EXPECT_FALSE(FormHelpText(templateId).empty()) << templateId;
        for (const TemplateControl& control : dialog.controls)
            EXPECT_FALSE(ControlHelpText(templateId, control).empty())
                << templateId << ": control " << static_cast<int>(control.id) << " "
                << (control.text != nullptr ? control.text : "");
    }
    // A template outside the tables gives an empty form text, as the About box shows.
    EXPECT_EQ(FormHelpText(IDD_ABOUTBOX), "");
}

TEST(ControlHelp, TransportButtonsShowTheirCommandsPrompts)
{
    const struct {
        UINT button;
        std::string prompt;
    } cases[] = {
        {IDC_TO_START, "To Start"}, {IDC_PLAY, "Play"}, {IDC_PAUSE, "Pause/Continue"},
        {IDC_STOP, "Stop"},         {IDC_RECORD, "Record"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlHelpText(IDD_WAVEHARVESTER_FORM, ControlOf(MainFormTemplate(), c.button)), c.prompt);
}

TEST(ControlHelp, ControlsAreToldApartByTemplateAndLabelsByCaption)
{
    // 1022 and 1023 are lamps on the form but the protocol file and its Browse in the dialog.
    EXPECT_EQ(ControlHelpText(IDD_WAVEHARVESTER_FORM, ControlOf(MainFormTemplate(), IDC_PLAYING_LAMP)),
              "Lit while the sound plays.");
    EXPECT_EQ(ControlHelpText(IDD_SETTINGS, ControlOf(SettingsDialogTemplate(), IDC_PROTOCOL_FILE)),
              "The file the capture driver's protocol is written to.");
    // A label tells the same as the value beside it; labels differ from one another.
    const DialogTemplate& form = MainFormTemplate();
    EXPECT_EQ(ControlHelpText(IDD_WAVEHARVESTER_FORM, ControlOf(form, IDC_STATIC, "Length (sec.):")),
              ControlHelpText(IDD_WAVEHARVESTER_FORM, ControlOf(form, IDC_LENGTH)));
    // Five label captions must give five different texts; a shared text would shrink the set below
    // 5.
    std::set<std::string> labels;
    for (const char* caption : {"Full size (bytes):", "Data size (bytes):", "Length (sec.):", "File", "Status"})
        labels.insert(ControlHelpText(IDD_WAVEHARVESTER_FORM, ControlOf(form, IDC_STATIC, caption)));
    EXPECT_EQ(labels.size(), 5u);
    // A control the tables do not know has no text: a caption of another template, the About box.
    const TemplateControl stranger{IDC_STATIC, TemplateControl::groupBox, "System sounds", {0, 0, 1, 1}, 0};
    EXPECT_EQ(ControlHelpText(IDD_WAVEHARVESTER_FORM, stranger), "");
    EXPECT_EQ(ControlHelpText(IDD_ABOUTBOX, ControlOf(AboutBoxTemplate(), 1)), "");
}

} // namespace
