#include "console/EditorHooks.h"

#include "link/CommLink.h"
#include "registry/Statements.h"
#include "console/FrameCore.h"

#include <memory>

namespace nw {

namespace {

void runDeviceEditor(FrameCore &frame, const EditorDialogs &dialogs, DeviceForm &form) {
    if (dialogs.deviceEditor)
        dialogs.deviceEditor(form);
    // Whatever the dialog did, the first group is current again.
    frame.SelectFirstGroup();
    frame.ReloadDeviceList();
}

} // namespace

void AttachEditors(FrameCore &frame, EditorDialogs dialogs) {
    auto d = std::make_shared<const EditorDialogs>(std::move(dialogs));
    auto makeForm = [&frame] {
        DeviceForm form(frame.db(), frame.linkState().m_bDbReady, frame.prompter(),
                        frame.registryFile());
        form.SetRegistryWriter(&frame.link().registry());
        return form;
    };
    frame.hooks.addDevice = [&frame, d, makeForm] {
        DeviceForm form = makeForm();
        form.SetDeviceInfo(DeviceForm::kAdd, "", "", "", "");
        runDeviceEditor(frame, *d, form);
    };
    frame.hooks.modifyDevice = [&frame, d, makeForm] {
        std::string mac, name, netAddr, group;
        if (!frame.devices().GetSelectedDevice(mac, name, netAddr, group)) {
            frame.prompter().message(devform::kSelectToModify, devform::kOutcomeCaption);
            return;
        }
        DeviceForm form = makeForm();
        form.SetDeviceInfo(DeviceForm::kModify, mac, name, netAddr, group);
        runDeviceEditor(frame, *d, form);
    };
    frame.hooks.groupManager = [&frame, d] {
        GroupForm form(frame.db(), frame.linkState().m_bDbReady, frame.prompter(),
                       frame.registryFile());
        if (d->groupManager)
            d->groupManager(form);
        RefillGroups(frame);
    };
}

void RefillGroups(FrameCore &frame) {
    GroupTree &tree = frame.groups();
    tree.ResetTree();
    for (const std::string &group : sql::SelectGroups(frame.db()))
        tree.AddGroupItem(std::string(TrimRight(group)));
    frame.SelectFirstGroup();
    frame.ReloadDeviceList();
}

} // namespace nw
