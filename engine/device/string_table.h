#pragma once
// The string table: every user-interface text by its number, in UTF-8, shared by the engine and every
// front end so the desktop program and the CLI say exactly the same.

#include <initializer_list>
#include <string>

// Named ids of the strings the engine itself uses.
enum StringId : unsigned {
    kStrSameDriveWarning = 9,       // the same-drive question (its wording is ours)
    kStrChooseOtherFolder = 10,     // "请选取一个不同的文件夹"
    kStrCreateFolderFailed = 18,    // "创建目录失败"
    kStrMftRecordUnreadable = 139,  // "读取该文件 MFT 记录错误"
    kStrFolderChooserFailed = 140,  // "打开目录采集器对话失败"
    kStrInvalidFolder = 143,        // "您选择了一个无效的目录"
    kStrOverwrite = 144,            // the overwrite question (its wording is ours)
    kStrWriteFailed = 145,          // "写入数据时发生错误"
    kStrIntegrityFailed = 146,  // "数据完整性检查失败。恢复的文件可能包含错误的数据"
    kStrClusterReadFailed = 148,  // "读取簇 %d 时发生错误"
    kStrNoData = 160,             // "无法恢复该文件，因为它已损坏或不包含数据"
    kStrChooseFolder = 165,       // "请选择您想要放置恢复文件的文件夹"
    kStrOpenDriveAdmin = 16,      // "打开驱动器 %s 错误。请确定您拥有管理员权限。"
    kStrPartitionUnknown = 17,    // "分区类型无法识别"
    kStrCannotOpenDevice = 23,    // "无法打开设备"
    kStrUnrecoverable = 129,      // "不可恢复"
    kStrPoor = 130,               // "不良"
    kStrPossiblyGood = 131,       // "可能较好"
    kStrDeletedFile = 132,        // "已删除的文件"
    kStrDeletedFolder = 133,      // "已删除的文件夹"
    kStrFolder = 134,             // "文件夹"
    kStrUnknown = 136,            // "未知"
    kStrExcellent = 147,          // "极好"
    kStrCannotOpenDrive = 221,    // "无法打开驱动器 %s"
    kStrInvalidPath = 3,          // "路径无效"
    kStrInvalidDrive = 4,         // "驱动器无效"
    kStrViewerCompressed = 6,     // the viewer's notice for compressed data
    kStrFileDamaged = 7,          // "该文件已损坏"
    kStrShowingUnit = 8,          // "数据查看器: 正在显示簇 %d"
    kStrPictureTooLarge = 19,     // "无法预览大于 10 MB 的图片"
    kStrViewerNoData = 135,       // "无法查看该文件，因为未找到数据"
    kStrFileEmpty = 137,          // "该文件是空的"
    kStrFileReadFailed = 161,     // "读取文件数据时错误"
    kStrPictureCompressed = 162,  // "无法预览压缩图片"
    kStrScanningDrive = 5,        // "正在查找已删除的文件。请耐心等候。"
    kStrAppTitle = 57344,         // "Zantro数据恢复工具"
    // Status-bar prompt and tooltip of a command, keyed by its command id: "prompt\ntooltip".
    kStrCmdViewBinary = 142,
    kStrCmdPreview = 32933,
    kStrCmdRecover = 138,
    kStrCmdSearch = 141,
    kStrCmdExit = 57665,
    kStrCmdToggleToolbar = 59392,
    kStrCmdToggleStatusBar = 59393,
    kStrCmdRefresh = 191,
    kStrCmdBack = 193,
    kStrCmdForward = 194,
    kStrCmdUp = 32772,
    kStrCmdGoToFolder = 184,
    kStrCmdWizard = 32938,
    kStrCmdSettings = 175,
    kStrCmdHelp = 57667,
    kStrCmdAbout = 57664,
    kStrCmdProperties = 187,
    // Texts without a number of their own.
    kStrSearching = 0x10100,            // the search's progress text
    kStrFilesFound,                     // "找到 %d 个文件"
    kStrPhysicalScanConfirm = 0x10000,  // the physical-scan question
    kStrRecoveringFiles,                // the recovery progress text
    kStrRecoveringFile,                 // the recovery status text of one file
    kStrPictureIncomplete,              // the preview's line under a picture that decoded only in part
    kStrViewerSkippedUsed,              // the viewer's note on a deleted file read around clusters in use
    kStrRecoverySummary = 0x10200,      // the totals of a recovery, shown when it ends
    kStrOverwriteDeclined,              // why a file that already existed was not written
    kStrCancelled,                      // why a file was not written: the user cancelled
    // What a failed system call means for the file or folder it concerned (SystemErrorText).
    kStrErrNoPermission = 0x10300,
    kStrErrReadOnly,
    kStrErrDiskFull,
    kStrErrNotFound,
    kStrErrNotAFolder,
    kStrErrIsAFolder,
    kStrErrExists,
    kStrErrNoData,
    kStrErrNoDevice,
    kStrErrIo,
    kStrErrNotAnImage,
    kStrErrNameTooLong,
    kStrErrTooManyFiles,
    kStrErrNoMemory,
    kStrErrTooLarge,
    kStrErrBusy,
    kStrErrLink,
    kStrErrOther,
    kStrErrImageSet,  // a disk image or one of the files of its set (with the platform's sentence)
    kStrDeviceAccessDenied = 0x10400,  // a device the user may not read (and was not let read)
    // The preview pane and the thumbnail view.
    kStrCmdPreviewPane = 32991,
    kStrCmdThumbnails = 32992,
    kStrCmdListView = 32993,
    kStrPaneNothing = 0x10500,  // nothing selected
    kStrPaneSelected,           // "已选定 %d 个对象"
    kStrPaneReading,            // while a picture is read and decoded
    kStrPaneNoPicture,          // nothing of the picture decoded
    kStrPanePictureTooLarge,    // more pixels than the decoders allow
    kStrPanePictureSize,        // "%d × %d 像素"
    kStrPaneCompressed,         // compressed NTFS data, not a picture
    kStrPaneFolderCounts,       // the files and folders of a folder
    kStrPaneUsedUnits,          // "%d 个簇中有 %d 个已被其他文件占用"
    kStrPaneSize,
    kStrPaneType,
    kStrPaneDate,
    kStrPaneChance,
};

// The text of a string id; an empty string for an unknown id.
[[nodiscard]] const std::string& LoadString(unsigned id);

// printf-style formatting of a table text with one argument ("无法打开驱动器 %s", "读取簇 %d 时发生错误").
[[nodiscard]] std::string FormatString(unsigned id, const std::string& argument);
// The same with several arguments, taking the place of each "%s" or "%d" in order.
[[nodiscard]] std::string FormatString(unsigned id, std::initializer_list<std::string> arguments);

// What to tell a user about a failed system call on path: a sentence of the table that names the file
// or folder, then the system's own text in brackets ("没有权限访问“/out/a.txt” (Permission denied)").
// systemText stands in for the code's own text when the failing call left a sentence of its own.
[[nodiscard]] std::string SystemErrorText(int code, const std::string& path,
                                          const std::string& systemText = {});
// The same for the calling thread's last platform error. When the failing call left a sentence of its
// own (which file of a container's set is missing or damaged), that sentence follows a general one.
[[nodiscard]] std::string LastErrorText(const std::string& path);
