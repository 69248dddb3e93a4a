/*
 * Holds the program's user-facing texts by message id and builds messages from them. LoadString
 * looks an id up in a map built once, on first use. The two FormatString overloads fill %s or %d
 * placeholders, one with a single argument and the other with several in order. SystemErrorText
 * maps an errno value to a message that names the path and appends the system's own text in
 * parentheses. LastErrorText does the same from the platform's last error, but switches to the
 * image-set message when the platform's sentence differs from the code's plain message.
 */
#include "engine/device/string_table.h"

#include <cerrno>
#include <map>

#include "platform/error.h"

namespace {

// A function-local static, so the map is built on the first lookup and lives until exit.
const std::map<unsigned, std::string>& table() {
    static const std::map<unsigned, std::string> strings = {
        {kStrSameDriveWarning,
         "您选择的文件夹与要恢复的文件位于同一个驱动器上。将文件恢复到该驱动器可能会覆盖尚未恢复的数据。\n"
         "是否仍要恢复到该文件夹？"},
        {kStrChooseOtherFolder, "请选取一个不同的文件夹"},
        {kStrCreateFolderFailed, "创建目录失败"},
        {kStrMftRecordUnreadable, "读取该文件 MFT 记录错误"},
        {kStrFolderChooserFailed, "打开目录采集器对话失败"},
        {kStrInvalidFolder, "您选择了一个无效的目录"},
        {kStrOverwrite, "文件 %s 已经存在。是否替换它？"},
        {kStrWriteFailed, "写入数据时发生错误"},
        {kStrIntegrityFailed, "数据完整性检查失败。恢复的文件可能包含错误的数据"},
        {kStrClusterReadFailed, "读取簇 %d 时发生错误"},
        {kStrNoData, "无法恢复该文件，因为它已损坏或不包含数据"},
        {kStrChooseFolder, "请选择您想要放置恢复文件的文件夹"},
        {kStrRecoveringFiles, "正在反删除文件..."},
        {kStrRecoveringFile, "正在反删除“%s”.."},
        {kStrOpenDriveAdmin, "打开驱动器 %s 错误。请确定您拥有管理员权限。"},
        {kStrPartitionUnknown, "分区类型无法识别"},
        {kStrCannotOpenDevice, "无法打开设备"},
        {kStrUnrecoverable, "不可恢复"},
        {kStrPoor, "不良"},
        {kStrPossiblyGood, "可能较好"},
        {kStrDeletedFile, "已删除的文件"},
        {kStrDeletedFolder, "已删除的文件夹"},
        {kStrFolder, "文件夹"},
        {kStrUnknown, "未知"},
        {kStrExcellent, "极好"},
        {kStrCannotOpenDrive, "无法打开驱动器 %s"},
        {kStrInvalidPath, "路径无效"},
        {kStrInvalidDrive, "驱动器无效"},
        {kStrViewerCompressed, "该文件已被压缩。查看器将按其存储在磁盘上的原样显示原始的压缩数据。"},
        {kStrFileDamaged, "该文件已损坏"},
        {kStrShowingUnit, "数据查看器: 正在显示簇 %d"},
        {kStrPictureTooLarge, "无法预览大于 10 MB 的图片"},
        {kStrViewerNoData, "无法查看该文件，因为未找到数据"},
        {kStrFileEmpty, "该文件是空的"},
        {kStrFileReadFailed, "读取文件数据时错误"},
        {kStrPictureCompressed, "无法预览压缩图片"},
        {kStrSearching, "正在执行搜索"},
        {kStrScanningDrive, "正在查找已删除的文件。请耐心等候。"},
        {kStrAppTitle, "Zantro数据恢复工具"},
        {kStrCmdViewBinary, "查看文件内容\n查看文件内容"},
        {kStrCmdPreview, "预览选定的图片\n图片预览"},
        {kStrCmdRecover, "恢复选定的文件\n恢复选定的文件"},
        {kStrCmdSearch, "查找已删除的文件\n查找已删除的文件"},
        {kStrCmdExit, "退出应用程序；提示保存文档\n退出"},
        {kStrCmdToggleToolbar, "显示或隐藏工具栏\n显隐工具栏"},
        {kStrCmdToggleStatusBar, "显示或隐藏状态栏\n显隐状态栏"},
        {kStrCmdRefresh, "刷新当前驱动器上的文件"},
        {kStrCmdBack, "向后移动\n向后移动"},
        {kStrCmdForward, "向前移动\n向前移动"},
        {kStrCmdUp, "向上移动\n向上移动"},
        {kStrCmdGoToFolder, "转到包含文件夹"},
        {kStrCmdWizard, "激活向导\n向导"},
        {kStrCmdSettings, "更改程序设置\n更改设置"},
        {kStrCmdHelp, "列出帮助主题\n帮助主题"},
        {kStrCmdAbout, "显示程序信息，版本号和版权\n关于"},
        {kStrCmdProperties, "属性"},
        {kStrFilesFound, "找到 %d 个文件"},
        {kStrPhysicalScanConfirm, "磁盘扫描可能要花很长时间才能完成。您是否真要继续？"},
        {kStrPictureIncomplete, "图片不完整：只显示了能解码的部分，其余部分已丢失"},
        {kStrViewerSkippedUsed, "此文件的连续簇中有正被其他文件占用的簇，列出的是跳过它们之后的簇。"},
        {kStrRecoverySummary,
         "已恢复 %s 个文件和 %s 个文件夹，共 %s；失败 %s 个，跳过 %s 个。目标文件夹：%s"},
        {kStrOverwriteDeclined, "文件已经存在，未替换"},
        {kStrCancelled, "恢复已取消"},
        {kStrErrNoPermission, "没有权限访问“%s”"},
        {kStrErrReadOnly, "“%s”位于只读的磁盘上，无法写入"},
        {kStrErrDiskFull, "磁盘空间不足，无法写入“%s”"},
        {kStrErrNotFound, "找不到“%s”"},
        {kStrErrNotAFolder, "“%s”的路径中有一项不是文件夹"},
        {kStrErrIsAFolder, "“%s”是一个文件夹"},
        {kStrErrExists, "“%s”已经存在"},
        {kStrErrNoData, "“%s”中没有可读取的数据：映像文件是空的，或者设备已被移除"},
        {kStrErrNoDevice, "设备“%s”已不存在，可能已被移除"},
        {kStrErrIo, "读写“%s”时发生输入/输出错误，磁盘可能已损坏或已被移除"},
        {kStrErrNotAnImage, "“%s”不是可识别的磁盘映像或分区"},
        {kStrErrNameTooLong, "“%s”的名称太长"},
        {kStrErrTooManyFiles, "同时打开的文件太多，无法打开“%s”"},
        {kStrErrNoMemory, "内存不足，无法处理“%s”"},
        {kStrErrTooLarge, "“%s”超出了目标磁盘允许的文件大小"},
        {kStrErrBusy, "“%s”正在被其他程序使用"},
        {kStrErrLink, "“%s”是一个符号链接，不会通过它写入"},
        {kStrErrOther, "访问“%s”时出错"},
        {kStrErrImageSet, "无法打开映像“%s”或它所需的文件"},
        {kStrDeviceAccessDenied, "无法读取设备 %s：没有读取权限，也未获得授权。请以管理员身份运行本程序。"},
        {kStrCmdPreviewPane, "在文件列表旁显示或隐藏所选文件的预览\n预览窗格"},
        {kStrCmdThumbnails, "以缩略图显示文件夹中的文件\n缩略图"},
        {kStrCmdListView, "以列表显示文件夹中的文件\n列表"},
        {kStrPaneNothing, "选择一个文件，即可在此预览其内容"},
        {kStrPaneSelected, "已选定 %d 个对象"},
        {kStrPaneReading, "正在读取图片..."},
        {kStrPaneNoPicture, "无法显示该图片：数据已损坏，或者不是图片"},
        {kStrPanePictureTooLarge, "图片尺寸过大，无法预览"},
        {kStrPanePictureSize, "%d × %d 像素"},
        {kStrPaneCompressed, "该文件已被压缩，无法预览其内容"},
        {kStrPaneFolderCounts, "%d 个文件，其中 %d 个已删除\n%d 个文件夹，其中 %d 个已删除\n文件共 %s"},
        {kStrPaneUsedUnits, "%d 个簇中有 %d 个已被其他文件占用"},
        {kStrPaneSize, "大小"},
        {kStrPaneType, "类型"},
        {kStrPaneDate, "修改时期"},
        {kStrPaneChance, "状况"},
    };
    return strings;
}

}  // namespace

// An unknown id yields a reference to a static empty string, so callers always get a reference;
// both that string and the map outlive every call.
const std::string& LoadString(unsigned id) {
    static const std::string empty;
    const auto found = table().find(id);
    return found != table().end() ? found->second : empty;
}

// Fills only one placeholder: the first %s, or the first %d if there is no %s. For example, the
// text "a %d b %s" with "x" becomes "a %d b x", and text with no placeholder comes back unchanged.
std::string FormatString(unsigned id, const std::string& argument) {
    std::string text = LoadString(id);
    auto at = text.find("%s");
    if (at == std::string::npos) {
        at = text.find("%d");
    }
    if (at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

// Fills placeholders left to right, one per argument, using whichever of %s and %d comes first.
// Extra arguments are dropped once no placeholder is left, and placeholders beyond the last
// argument stay in the text.
std::string FormatString(unsigned id, std::initializer_list<std::string> arguments) {
    std::string text = LoadString(id);
    std::size_t from = 0;
    for (const std::string& argument : arguments) {
        std::size_t at = from;
        // Scans one character at a time; at the last character compare sees fewer than two
        // characters and so never matches.
        while (at < text.size() && (text.compare(at, 2, "%s") != 0 && text.compare(at, 2, "%d") != 0)) {
            ++at;
        }
        if (at >= text.size()) {
            break;
        }
        // Continue after the argument: a "%s" inside a file name is not a place to fill.
        text.replace(at, 2, argument);
        // For "%s of %s" with "a%sb" and "c", the first argument fills position 0, giving "a%sb of
        // %s". from then moves to 4, so "c" lands in the second placeholder and not in the
        // argument's own "%s".
        from = at + argument.size();
    }
    return text;
}

namespace {

// Several errno values share one message, such as EACCES and EPERM, or EMFILE and ENFILE; any
// value not listed, 0 included, gets the general access-error message.
unsigned errorTextId(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
            return kStrErrNoPermission;
        case EROFS:
            return kStrErrReadOnly;
        case ENOSPC:
        case EDQUOT:
            return kStrErrDiskFull;
        case ENOENT:
            return kStrErrNotFound;
        case ENOTDIR:
            return kStrErrNotAFolder;
        case EISDIR:
            return kStrErrIsAFolder;
        case EEXIST:
            return kStrErrExists;
        case ENXIO:  // an empty image file, or a device without media
            return kStrErrNoData;
        case ENODEV:
        case ENOMEDIUM:
            return kStrErrNoDevice;
        case EIO:
            return kStrErrIo;
        case EINVAL:  // what attaching reports for a file that holds no volume it knows
            return kStrErrNotAnImage;
        case ENAMETOOLONG:
            return kStrErrNameTooLong;
        case EMFILE:
        case ENFILE:
            return kStrErrTooManyFiles;
        case ENOMEM:
            return kStrErrNoMemory;
        case EFBIG:
            return kStrErrTooLarge;
        case EBUSY:
        case ETXTBSY:
            return kStrErrBusy;
        case ELOOP:  // outputs are never written through a symbolic link
            return kStrErrLink;
        default:
            return kStrErrOther;
    }
}

}  // namespace

std::string SystemErrorText(int code, const std::string& path, const std::string& systemText) {
    // For ENOSPC on path p with no system text, the result is the disk-full message for p followed
    // by the platform's message for ENOSPC in parentheses.
    std::string text = FormatString(errorTextId(code), path);
    // A non-empty systemText is used as given, and the platform's message is looked up only when
    // systemText is empty and code is nonzero; code 0 with empty text adds no parentheses.
    const std::string english = systemText.empty() && code != 0 ? platform::errorMessage(code) : systemText;
    if (!english.empty()) {
        text += " (" + english + ")";
    }
    return text;
}

// Reads both the code and the platform's sentence for the last error, then compares the sentence
// with the plain message for that code.
std::string LastErrorText(const std::string& path) {
    const int code = platform::lastError();
    const std::string detail = platform::lastErrorText();
    if (detail != platform::errorMessage(code)) {
        // The platform's sentence says which file of a container's set failed, and how: the code
        // alone ("not found") would seem to speak of path itself.
        return FormatString(kStrErrImageSet, path) + " (" + detail + ")";
    }
    // When the sentence is only the code's message, SystemErrorText is called with no system text,
    // so it appends that same message itself.
    return SystemErrorText(code, path);
}
