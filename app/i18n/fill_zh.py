#!/usr/bin/env python3
"""Fills app/i18n/stowbox_zh_CN.ts with the Chinese texts after lupdate.

Run: lupdate -no-obsolete app -ts app/i18n/stowbox_zh_CN.ts && python3 app/i18n/fill_zh.py
"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zh_update_about  # noqa: E402

ZH = {
    "Style": "样式", "Backup": "备份", "Repository": "仓库", "Help": "帮助", "Common": "常用",
    "New": "新建", "Delete": "删除", "Back up now": "立即备份", "Restore now": "立即恢复",
    "Settings": "设置", "Browser": "浏览器", "Find files": "查找文件", "About": "关于",
    "Exit": "退出", "Back up with a note": "添加说明并备份", "Show main window": "显示主窗口", "Start with the desktop": "开机自动启动",
    "Office 2007 (blue)(&B)": "Office 2007 (蓝色样式)(&B)",
    "Office 2007 (black)(&L)": "Office 2007 (黑色样式)(&L)",
    "Office 2007 (silver)(&S)": "Office 2007 (银色样式)(&S)",
    "Office 2007 (aqua)(&A)": "Office 2007 (水绿色样式)(&A)",
    "Windows 7(&W)": "Windows 7(&W)",
    "Ready": "就绪", "The autostart entry could not be changed": "无法更改开机自动启动",
    "Backing up %1": "正在备份 %1",
    "This desktop has no system tray: the window was minimised instead":
        "桌面没有系统托盘: 窗口已最小化",
    "The repository cannot back itself up": "不能备份仓库自己",
    "Cannot write %1": "无法写入 %1", "Exiting the application": "正在退出应用",
    "Also keep the backups in my mailbox": "同时把备份保存到我的邮箱",
    "New repository": "新建仓库", "Mailbox:": "邮箱:", "Password:": "密码:",
    "OK": "确定", "Cancel": "取消",
    "Delete the backup task of %1?\nIts stored backups stay in the repository.":
        "删除 %1 的备份任务吗?\n已保存的备份仍留在仓库中。",
    "Delete these %1 backup tasks?\nTheir stored backups stay in the repository.":
        "删除这 %1 个备份任务吗?\n已保存的备份仍留在仓库中。",
    "Use another repository": "使用另一个仓库",
    "The current repository is not moved: its backups stay in %1.\nStowbox uses the folder chosen here from its next start; an empty or new folder becomes a new repository.":
        "当前仓库不会被移动: 其中的备份仍保存在 %1。\nStowbox 下次启动时使用这里选择的文件夹; 空的或新的文件夹将成为新仓库。",
    "Change...": "更改...",
    "Only the organisation's administering installation (machine 0) sets the expiry and the collection; this installation is machine %1 and follows it.":
        "只有组织的管理安装 (机器 0) 能设置过期和垃圾回收; 本安装是机器 %1, 遵循它的设置。",
    "%1 (from the next start)": "%1 (下次启动起使用)",
    "Saving the repository setting": "保存仓库设置",
    "Saving the settings": "保存设置", "Saving the clean settings": "保存清理设置",
    "Restore into this folder:": "恢复到此文件夹中：",
    "%1: nothing restored (no version chosen)": "%1: 未恢复任何内容 (没有选择版本)",
    "%1: stopped; what was restored so far stays in place": "%1: 已停止; 已恢复的内容保留在原处",
    "restoring %1 failed: %2": "恢复 %1 失败: %2",
    "%1 cannot be written: reading it without the repository lock": "%1 无法写入: 不加仓库锁读取",
    "Choose the folder to restore it into:": "选择恢复到的文件夹:",
    "Choose the local folder the backups are kept in": "选择备份的本地保存路径",
    "Choose a folder": "选择一个文件夹",
    "An unknown error occurred; the repository was not created": "发生未知错误, 仓库创建失败",
    "Creating the repository - %1": "正在创建仓库 - %1",
    "The mailbox is stored, but keeping backups in a mailbox is not yet available in this version.":
        "邮箱已保存, 但此版本还不能把备份保存到邮箱。",
    "Warning": "警告",
    "Without a repository the program cannot run.\nDo you really want to quit?":
        "没有仓库, 软件将不能运行\n确定退出吗?",
    "No repository folder was chosen": "没有选择仓库文件夹",
    "An absolute path is required": "必须提供绝对路径",
    "The path of a backup source cannot contain a backslash": "要备份的路径中不能包含反斜杠",
    "The path %1 already exists, but it is not a folder!": "路径 %1 已经存在, 但它不是一个文件夹!",
    "Creating the folder %1 failed!": "文件夹 %1 创建失败!",
    "Please enter the mailbox address!": "请输入邮箱地址!",
    "The mailbox address is malformed!": "邮箱地址格式错误!",
    "Mailboxes of %1 are not supported yet!": "目前不支持 %1 的邮箱!",
    "Please enter the mailbox password!": "请输入邮箱密码!",
    "Repository settings": "仓库设置", "Location": "位置", "Expiry": "过期",
    "Delete backups older than": "自动删除超过", "months": "个月的备份",
    "Every month": "每月", "Every week": "每周", "Every day": "每天", "Every hour": "每小时",
    "Every minute": "每分钟", "Every %1 seconds": "每 %1 秒", "Manual": "手动",
    "Garbage collection": "垃圾清理",
    "Backup note": "备份说明", "A note for this backup of %1:": "本次备份 %1 的备注:",
    "Backing up - %1": "正在备份 - %1",
    "The backup of %1 failed (code %2).": "%1 的备份失败 (代码 %2)。",
    "Folder to back up": "选择要备份的文件夹", "New backup": "新建备份", "How often:": "备份间隔:",
    "About Stowbox": "关于 Stowbox",
    "Stowbox %1\nDeduplicating, encrypted backups of your folders.":
        "Stowbox %1\n去重、加密的文件夹备份。",
    "This window is not yet available in this version; stowbox-cli offers the same today.":
        "此版本还没有这个窗口; stowbox-cli 已能完成同样的工作。",
    "State": "状态", "Name": "名称", "Interval": "间隔", "Last backup": "上次备份时间",
    "Next backup": "下次备份时间", "Information": "信息",
    "another program": "另一个程序", "process %1 (%2)": "进程 %1 (%2)",
    "Backups of this installation are already run by %1. Stop it before starting Stowbox; "
    "stowbox-cli commands keep working beside it.":
        "本机的备份已经由 %1 运行。请先停止它再启动 Stowbox; stowbox-cli 的命令可以同时使用。",
    "Stopped": "停止", "Waiting": "等待", "Backing up": "备份中", "Stopping": "停止中",
    # The backup, progress, restore, browser and search dialogs.
    "Folder or file to back up:": "要备份的目录或文件夹：", "How often to back it up:": "备份时间间隔：",
    "By hand": "手动", "Browse...": "选择...",
    "You can add a note to this backup:": "可以为本次备份添加一个说明:", "Start the backup": "开始备份",
    "Choose the version to restore": "选择要恢复的版本", "Restore to:": "选择恢复路径：",
    "Start the restore": "开始恢复", "File name to look for:": "输入要查找的文件名:", "Find": "查找",
    "Path": "路径", "Backup time": "修改日期",
    "No path to back up was chosen": "没有选择要备份的路径", "Path error: %1": "路径错误: %1",
    "No version to restore was chosen": "没有选择要恢复的文件",
    "No folder to restore to was chosen": "没有选择要恢复到的目标文件夹",
    "Note": "提示", "Restore": "恢复",
    "Elapsed:": "已用时间:", "Time left:": "剩余时间:", "Files:": "文件总数:", "Size:": "文件总大小:",
    "Speed:": "速度:", "Sorry, the task failed!": "非常抱歉, 任务发生错误!", "Error": "错误",
    "Do you want to stop the task?": "确定要停止任务?", "Stop the task": "停止任务",
    "Repository browser": "仓库浏览器", "Modified": "修改时间", "Size": "大小",
    "My backups": "我的备份", "Backups of %1": "%1 的备份",
    "Choose a path": "请选择路径", "Choose where to restore it:": "选择文件恢复路径",
    "Restoring - %1": "正在恢复 - %1", "Restored": "恢复完成",
    "%1 was restored to %2.": "%1 已恢复到 %2。", "Open the folder": "打开文件夹",
    '%1: stopped, nothing recorded': '%1: 已停止, 没有记录备份',
    'backing up %1 failed: %2': '备份 %1 失败: %2',
    '%1: stored; left out or stored with a warning: %2': '%1: 已保存; 略过或带警告保存的项: %2',
    'usage: stowbox [--backup PATH [--note [TEXT]]] [--recover PATH]': '用法: stowbox [--backup 路径 [--note [说明]]] [--recover 路径]',
    'stowbox: the running Stowbox program ended before it answered; the outcome is unknown (see its window)': 'stowbox: 正在运行的 Stowbox 程序在回答之前已结束; 结果未知 (请查看它的窗口)',
}

# lupdate names the contexts of our QObject classes without their namespace;
# at run time tr() uses the class's full name.
QOBJECT_CLASSES = {"CommandBar", "MainFrame", "ProgressDialog", "RepoBrowser", "RepoNewDialog",
                   "RepoSetupDialog", "SelectPathDialog", "WaitDialog"}
ZH.update(zh_update_about.ZH)
QOBJECT_CLASSES |= zh_update_about.QOBJECT_CLASSES

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stowbox_zh_CN.ts")
tree = ET.parse(path)
missing = []
for context in tree.iter("context"):
    name = context.find("name")
    if name.text in QOBJECT_CLASSES:
        name.text = "app::" + name.text
for message in tree.iter("message"):
    source = message.find("source").text
    translation = message.find("translation")
    if source in ZH:
        translation.text = ZH[source]
        translation.attrib.pop("type", None)
    else:
        missing.append(source)
tree.write(path, encoding="utf-8", xml_declaration=True)
if missing:
    raise SystemExit("no Chinese text for: " + "; ".join(missing))
