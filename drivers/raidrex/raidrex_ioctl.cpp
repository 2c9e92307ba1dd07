// The control channel: ioctls that management programs send through an O_NONBLOCK open.
#include <cstddef>
#include <cstring>

#include <linux22/uaccess.h>

#include "raidrex.h"

#define Raidrex_GetControllerCount 0xDAC001
#define Raidrex_GetControllerInfo 0xDAC002
#define Raidrex_ExecuteUserCommand 0xDAC003

// Read by user programs: byte layout fixed.
struct Raidrex_ControllerInfo {
  uint8_t ControllerNumber;
  uint8_t PCI_Bus;
  uint8_t PCI_Device;
  uint8_t PCI_Function;
  uint8_t IRQ_Channel;
  uint8_t Channels;
  uint16_t Reserved;
  uint32_t PCI_Address;
  char ModelName[16];
  char FirmwareVersion[16];
};
static_assert(sizeof(Raidrex_ControllerInfo) == 44);
static_assert(offsetof(Raidrex_ControllerInfo, PCI_Address) == 8);
static_assert(offsetof(Raidrex_ControllerInfo, FirmwareVersion) == 28);

static int Raidrex_ControllerInformation(unsigned long Argument) {
  if (Argument == 0) return -EINVAL;
  auto* UserInfo = reinterpret_cast<Raidrex_ControllerInfo*>(Argument);
  uint8_t ControllerNumber;
  if (copy_from_user(&ControllerNumber, &UserInfo->ControllerNumber, 1)) return -EFAULT;
  if (ControllerNumber >= Raidrex_ControllerCount || ControllerNumber >= Raidrex_MaxControllers) return -ENXIO;
  Raidrex_Controller* Controller = Raidrex_Controllers[ControllerNumber];
  if (Controller == nullptr) return -ENXIO;
  Raidrex_ControllerInfo Info;
  memset(&Info, 0, sizeof(Info));
  Info.ControllerNumber = ControllerNumber;
  Info.PCI_Bus = Controller->Bus;
  Info.PCI_Device = Controller->Device;
  Info.PCI_Function = Controller->Function;
  Info.IRQ_Channel = Controller->IRQ_Channel;
  Info.Channels = Controller->Channels;
  Info.PCI_Address = static_cast<uint32_t>(Controller->PCI_Address);
  strncpy(Info.ModelName, Controller->ModelName, sizeof(Info.ModelName) - 1);
  strncpy(Info.FirmwareVersion, Controller->FirmwareVersion, sizeof(Info.FirmwareVersion) - 1);
  return copy_to_user(UserInfo, &Info, sizeof(Info)) ? -EFAULT : 0;
}

int Raidrex_UserIOCTL(struct inode*, struct file*, unsigned int Request, unsigned long Argument) {
  if (!capable(CAP_SYS_ADMIN)) return -EACCES;
  switch (Request) {
    case Raidrex_GetControllerCount:
      return Raidrex_ControllerCount;
    case Raidrex_GetControllerInfo:
      return Raidrex_ControllerInformation(Argument);
  }
  return -EINVAL;
}
