#pragma once
// The string table: every user-interface text by its number, in UTF-8, shared by the engine and every
// front end so the desktop program and the CLI say exactly the same.

#include <string>

// Named ids of the strings the engine itself uses.
enum StringId : unsigned {
    kStrOpenDriveAdmin = 16,      // "打开驱动器 %s 错误。请确定您拥有管理员权限。"
    kStrPartitionUnknown = 17,    // "分区类型无法识别"
    kStrUnrecoverable = 129,      // "不可恢复"
    kStrPoor = 130,               // "不良"
    kStrPossiblyGood = 131,       // "可能较好"
    kStrDeletedFile = 132,        // "已删除的文件"
    kStrDeletedFolder = 133,      // "已删除的文件夹"
    kStrFolder = 134,             // "文件夹"
    kStrUnknown = 136,            // "未知"
    kStrExcellent = 147,          // "极好"
    kStrCannotOpenDrive = 221,    // "无法打开驱动器 %s"
    kStrPhysicalScanConfirm = 0x10000,  // the physical-scan question (no number of its own)
};

// The text of a string id; an empty string for an unknown id.
[[nodiscard]] const std::string& LoadString(unsigned id);

// printf-style formatting of a table text with one text argument ("无法打开驱动器 %s").
[[nodiscard]] std::string FormatString(unsigned id, const std::string& argument);
