/*
 * Lets a driver find its devices by vendor and device number, then read their resources from
 * pci_dev or configuration space.
 */
#pragma once
// PCI bus: devices in bus order and their configuration space.
#include <cstdint>

#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1F)
#define PCI_FUNC(devfn) ((devfn)&0x07)
// Slot 3, function 2 packs to (3 << 3) | 2 = 0x1A.
#define PCI_DEVFN(slot, func) ((((slot)&0x1F) << 3) | ((func)&0x07))
#define PCI_BASE_ADDRESS_0 0x10
#define PCI_SUBSYSTEM_VENDOR_ID 0x2C
#define PCI_SUBSYSTEM_ID 0x2E
#define PCI_INTERRUPT_LINE 0x3C
#define PCI_BASE_ADDRESS_SPACE_IO 0x01
#define PCI_BASE_ADDRESS_MEM_MASK (~0x0FUL)
// I/O bars keep flags in their low two bits, memory bars in four: 0xE001 gives port 0xE000.
#define PCI_BASE_ADDRESS_IO_MASK (~0x03UL)

struct pci_bus {
    unsigned char number;
};

struct pci_dev {
    struct pci_bus* bus;
    unsigned int devfn;
    unsigned short vendor;
    unsigned short device;
    unsigned int irq;
    unsigned long base_address[6];
    void* model; // the hardware behind it (for the bus only)
};

int pci_present();
struct pci_dev* pci_find_device(unsigned int vendor, unsigned int device, struct pci_dev* from);
int pci_read_config_byte(struct pci_dev* dev, int where, uint8_t* val);
int pci_read_config_word(struct pci_dev* dev, int where, uint16_t* val);
int pci_read_config_dword(struct pci_dev* dev, int where, uint32_t* val);
