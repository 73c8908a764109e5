<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutBox</name>
    <message>
        <location filename="../about_box.cc" line="22" />
        <source>About Stowbox</source>
        <translation>关于 Stowbox</translation>
    </message>
    <message>
        <location filename="../about_box.cc" line="24" />
        <source>Deduplicating, encrypted backups of your folders</source>
        <translation>去重、加密的文件夹备份</translation>
    </message>
    <message>
        <location filename="../about_box.cc" line="26" />
        <source>Every version can be browsed, searched and restored</source>
        <translation>每个版本都可以浏览、查找和恢复</translation>
    </message>
    <message>
        <location filename="../about_box.cc" line="28" />
        <source>Copies go to the LAN, a mailbox and a USB drive</source>
        <translation>仓库在本机, 副本在局域网、邮箱和 U 盘上</translation>
    </message>
    <message>
        <location filename="../about_box.cc" line="29" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>AgentBusy</name>
    <message>
        <location filename="../agent_busy.cc" line="9" />
        <source>another program</source>
        <translation>另一个程序</translation>
    </message>
    <message>
        <location filename="../agent_busy.cc" line="10" />
        <source>process %1 (%2)</source>
        <translation>进程 %1 (%2)</translation>
    </message>
    <message>
        <location filename="../agent_busy.cc" line="13" />
        <source>Backups of this installation are already run by %1. Stop it before starting Stowbox; stowbox-cli commands keep working beside it.</source>
        <translation>本机的备份已经由 %1 运行。请先停止它再启动 Stowbox; stowbox-cli 的命令可以同时使用。</translation>
    </message>
</context>
<context>
    <name>app::CommandBar</name>
    <message>
        <location filename="../command_bar.cc" line="20" />
        <source>Style</source>
        <translation>样式</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="33" />
        <source>Backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="36" />
        <source>Repository</source>
        <translation>仓库</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="37" />
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="39" />
        <source>Common</source>
        <translation>常用</translation>
    </message>
</context>
<context>
    <name>Commands</name>
    <message>
        <location filename="../commands.cc" line="20" />
        <source>New</source>
        <translation>新建</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="22" />
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="23" />
        <source>Back up now</source>
        <translation>立即备份</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="25" />
        <source>Restore now</source>
        <translation>立即恢复</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="27" />
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="30" />
        <source>Browser</source>
        <translation>浏览器</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="31" />
        <source>Find files</source>
        <translation>查找文件</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="33" />
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="35" />
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="37" />
        <source>Show main window</source>
        <translation>显示主窗口</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="39" />
        <source>Start with the desktop</source>
        <translation>开机自动启动</translation>
    </message>
</context>
<context>
    <name>Looks</name>
    <message>
        <location filename="../app_look.cc" line="87" />
        <source>Office 2007 (blue)(&amp;B)</source>
        <translation>Office 2007 (蓝色样式)(&amp;B)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="89" />
        <source>Office 2007 (black)(&amp;L)</source>
        <translation>Office 2007 (黑色样式)(&amp;L)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="91" />
        <source>Office 2007 (silver)(&amp;S)</source>
        <translation>Office 2007 (银色样式)(&amp;S)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="93" />
        <source>Office 2007 (aqua)(&amp;A)</source>
        <translation>Office 2007 (水绿色样式)(&amp;A)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="95" />
        <source>Windows 7(&amp;W)</source>
        <translation>Windows 7(&amp;W)</translation>
    </message>
</context>
<context>
    <name>app::MainFrame</name>
    <message>
        <location filename="../main_frame.cc" line="26" />
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="80" />
        <source>The autostart entry could not be changed</source>
        <translation>无法更改开机自动启动</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="145" />
        <source>This desktop has no system tray: the window was minimised instead</source>
        <translation>桌面没有系统托盘: 窗口已最小化</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="173" />
        <source>The repository cannot back itself up</source>
        <translation>不能备份仓库自己</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="196" />
        <source>Exiting the application</source>
        <translation>正在退出应用</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../repository_start.cc" line="23" />
        <source>Cannot write %1</source>
        <translation>无法写入 %1</translation>
    </message>
</context>
<context>
    <name>RepoChecks</name>
    <message>
        <location filename="../repo_checks.cc" line="44" />
        <source>No repository folder was chosen</source>
        <translation>没有选择仓库文件夹</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="47" />
        <source>An absolute path is required</source>
        <translation>必须提供绝对路径</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="51" />
        <source>The path %1 already exists, but it is not a folder!</source>
        <translation>路径 %1 已经存在, 但它不是一个文件夹!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="61" />
        <source>Creating the folder %1 failed!</source>
        <translation>文件夹 %1 创建失败!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="70" />
        <source>Please enter the mailbox address!</source>
        <translation>请输入邮箱地址!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="73" />
        <source>The mailbox address is malformed!</source>
        <translation>邮箱地址格式错误!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="76" />
        <source>Mailboxes of %1 are not supported yet!</source>
        <translation>目前不支持 %1 的邮箱!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="79" />
        <source>Please enter the mailbox password!</source>
        <translation>请输入邮箱密码!</translation>
    </message>
</context>
<context>
    <name>app::RepoNewDialog</name>
    <message>
        <location filename="../repo_new_dialog.cc" line="21" />
        <source>Also keep the backups in my mailbox</source>
        <translation>同时把备份保存到我的邮箱</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="24" />
        <source>New repository</source>
        <translation>新建仓库</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="39" />
        <source>Mailbox:</source>
        <translation>邮箱:</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="40" />
        <source>Password:</source>
        <translation>密码:</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="43" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="44" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="49" />
        <source>Choose the local folder the backups are kept in</source>
        <translation>选择备份的本地保存路径</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="59" />
        <source>Choose a folder</source>
        <translation>选择一个文件夹</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="81" />
        <source>An unknown error occurred; the repository was not created</source>
        <translation>发生未知错误, 仓库创建失败</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="83" />
        <source>Creating the repository - %1</source>
        <translation>正在创建仓库 - %1</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="100" />
        <source>The mailbox is stored, but keeping backups in a mailbox is not yet available in this version.</source>
        <translation>邮箱已保存, 但此版本还不能把备份保存到邮箱。</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="109" />
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="110" />
        <source>Without a repository the program cannot run.
Do you really want to quit?</source>
        <translation>没有仓库, 软件将不能运行
确定退出吗?</translation>
    </message>
</context>
<context>
    <name>app::RepoSetupDialog</name>
    <message>
        <location filename="../repo_setup_dialog.cc" line="22" />
        <source>Repository settings</source>
        <translation>仓库设置</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="29" />
        <source>Location</source>
        <translation>位置</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="34" />
        <source>Expiry</source>
        <translation>过期</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="36" />
        <source>Delete backups older than</source>
        <translation>自动删除超过</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="38" />
        <source>months</source>
        <translation>个月的备份</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="41" />
        <source>Every month</source>
        <translation>每月</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="41" />
        <source>Every week</source>
        <translation>每周</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="41" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="42" />
        <source>Garbage collection</source>
        <translation>垃圾清理</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="58" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="59" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>RunWatch</name>
    <message>
        <location filename="../run_notices.cc" line="80" />
        <source>Backing up %1</source>
        <translation>正在备份 %1</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="81" />
        <source>Backing up %1: %2</source>
        <translation>正在备份 %1: %2</translation>
    </message>
</context>
<context>
    <name>app::SendErrorDialog</name>
    <message>
        <location filename="../send_error_dialog.cc" line="19" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="20" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="21" />
        <source>Stowbox error report</source>
        <translation>Stowbox 错误报告</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="45" />
        <source>Send the memory dump file:</source>
        <translation>发送 MiniDump 文件:</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="58" />
        <source>Sending &gt;&gt;&gt;</source>
        <translation>正在发送 &gt;&gt;&gt;</translation>
    </message>
</context>
<context>
    <name>ShellDialogs</name>
    <message>
        <location filename="../shell_dialogs.cc" line="22" />
        <source>Backup note</source>
        <translation>备份备注</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="23" />
        <source>A note for this backup of %1:</source>
        <translation>本次备份 %1 的备注:</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="30" />
        <source>Backing up - %1</source>
        <translation>正在备份 - %1</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="34" />
        <source>The backup of %1 failed (code %2).</source>
        <translation>%1 的备份失败 (代码 %2)。</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="41" />
        <source>Folder to back up</source>
        <translation>选择要备份的文件夹</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="43" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="44" />
        <source>Every hour</source>
        <translation>每小时</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="45" />
        <source>Every minute</source>
        <translation>每分钟</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="46" />
        <source>Manual</source>
        <translation>手动</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="49" />
        <source>New backup</source>
        <translation>新建备份</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="50" />
        <source>How often:</source>
        <translation>备份间隔:</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="77" />
        <source>This window is not yet available in this version; stowbox-cli offers the same today.</source>
        <translation>此版本还没有这个窗口; stowbox-cli 已能完成同样的工作。</translation>
    </message>
</context>
<context>
    <name>TaskList</name>
    <message>
        <location filename="../task_list_view.cc" line="21" />
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="22" />
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="23" />
        <source>Interval</source>
        <translation>间隔</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="24" />
        <source>Last backup</source>
        <translation>上次备份时间</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="25" />
        <source>Next backup</source>
        <translation>下次备份时间</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="26" />
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="13" />
        <source>Stopped</source>
        <translation>停止</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="15" />
        <source>Waiting</source>
        <translation>等待</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="18" />
        <source>Backing up</source>
        <translation>备份中</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="20" />
        <source>Stopping</source>
        <translation>停止中</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="27" />
        <source>Manual</source>
        <translation>手动</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="30" />
        <source>Every minute</source>
        <translation>每分钟</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="32" />
        <source>Every hour</source>
        <translation>每小时</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="34" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="36" />
        <source>Every week</source>
        <translation>每周</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="38" />
        <source>Every month</source>
        <translation>每月</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="40" />
        <source>Every %1 seconds</source>
        <translation>每 %1 秒</translation>
    </message>
</context>
<context>
    <name>app::UpdateDialog</name>
    <message>
        <location filename="../update_dialog.cc" line="18" />
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="19" />
        <source>Later</source>
        <translation>下次再说</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="20" />
        <source>Update Stowbox</source>
        <translation>更新 Stowbox</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="23" />
        <source>Current version:</source>
        <translation>当前版本:</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="24" />
        <source>Latest version:</source>
        <translation>最新版本:</translation>
    </message>
</context>
<context>
    <name>app</name>
    <message>
        <location filename="../run_notices.cc" line="19" />
        <source>%1 s left</source>
        <translation>还剩 %1 秒</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="20" />
        <source>%1 min left</source>
        <translation>还剩 %1 分钟</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="21" />
        <source>%1 h %2 min left</source>
        <translation>还剩 %1 小时 %2 分钟</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="33" />
        <source>Backup finished</source>
        <translation>备份完成</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="33" />
        <source>%1 is backed up.</source>
        <translation>%1 已备份。</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="38" />
        <source>Backup failed</source>
        <translation>备份失败</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="39" />
        <source>The backup of %1 failed: %2 (%3)</source>
        <translation>%1 的备份失败: %2 (%3)</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="45" />
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
</context>
</TS>