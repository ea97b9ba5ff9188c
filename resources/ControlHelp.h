// The short texts that context help (Shift+F1, then a click) shows for the controls of the main
// form (101) and of the settings dialog (148). The transport buttons show their commands'
// prompts from the string table.
#pragma once

#include "DialogTemplates.h"
#include "Win32Types.h"

#include <string>

// The help text of a control of a template; a control without an id of its own (a label or a
// group box) is known by its caption. The empty text when the control has none.
std::string ControlHelpText(UINT templateId, const TemplateControl& control);

// The help text of a template's window itself, for a click beside every control.
std::string FormHelpText(UINT templateId);
