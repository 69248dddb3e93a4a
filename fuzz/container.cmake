# Container readers: EWF, VHD, VHDX, VMDK and qcow2 files as the libraries read them. Seeds: small
# containers of one 64 KiB disk made by qemu-img and ewfacquire (the VHD and VHDX cut to their heads).
zantro_fuzz_target(container LIBS zantro_platform)
