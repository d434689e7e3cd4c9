<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>AddAppDialog</name>
    <message>
        <source>添加服务</source>
        <translation>Add service</translation>
    </message>
    <message>
        <source>服务名称</source>
        <translation>Service name</translation>
    </message>
    <message>
        <source>程序路径</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>找不到该程序（仍可保存，启动服务前请确认它已就位）</source>
        <translation>Program not found (you can still save; make sure it is in place before starting the service)</translation>
    </message>
    <message>
        <source>运行参数</source>
        <translation>Arguments</translation>
    </message>
    <message>
        <source>字符集</source>
        <translation>Encoding</translation>
    </message>
    <message>
        <source>GBK</source>
        <translation>GBK</translation>
    </message>
    <message>
        <source>UTF-8</source>
        <translation>UTF-8</translation>
    </message>
    <message>
        <source>软件启动后自动运行</source>
        <translation>Start when Tendwell starts</translation>
    </message>
    <message>
        <source>程序异常退出后自动重启</source>
        <translation>Restart when the program ends</translation>
    </message>
    <message>
        <source>该服务正在运行：修改在它下次启动时生效</source>
        <translation>This service is running: changes take effect at its next start</translation>
    </message>
    <message>
        <source>高级</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>工作目录</source>
        <translation>Working folder</translation>
    </message>
    <message>
        <source>程序所在的目录</source>
        <translation>The program&apos;s folder</translation>
    </message>
    <message>
        <source>参数列表</source>
        <translation>Argument list</translation>
    </message>
    <message>
        <source>逐个给出参数，原样传递（不再按空格拆分运行参数）</source>
        <translation>One argument at a time, passed as written (the arguments are no longer split at spaces)</translation>
    </message>
    <message>
        <source>每行一个参数</source>
        <translation>One argument per line</translation>
    </message>
    <message>
        <source>环境变量</source>
        <translation>Environment</translation>
    </message>
    <message>
        <source>每行一个 名称=值；只写名称表示去掉这个变量</source>
        <translation>One NAME=value per line; a name alone removes that variable</translation>
    </message>
    <message>
        <source>停止超时</source>
        <translation>Stop timeout</translation>
    </message>
    <message>
        <source>请求程序退出后，等待这么久再结束它的整个进程树；0 表示立即结束</source>
        <translation>After asking the program to end, wait this long before ending its whole process tree; 0 ends it at once</translation>
    </message>
    <message>
        <source> 毫秒</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>重启间隔</source>
        <translation>Restart delay</translation>
    </message>
    <message>
        <source>一次运行结束到下次启动之间的等待</source>
        <translation>The wait between the end of one run and the next start</translation>
    </message>
    <message>
        <source>间隔倍数</source>
        <translation>Delay factor</translation>
    </message>
    <message>
        <source>连续重启时，每次等待是上一次的多少倍（1 表示固定间隔）</source>
        <translation>On repeated restarts, each wait is this many times the previous one (1: a fixed delay)</translation>
    </message>
    <message>
        <source>最长间隔</source>
        <translation>Longest delay</translation>
    </message>
    <message>
        <source>重启等待最长多久</source>
        <translation>The longest wait before a restart</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>间隔复位</source>
        <translation>Delay reset</translation>
    </message>
    <message>
        <source>一次运行至少这么久，下次重启的等待就回到重启间隔</source>
        <translation>A run at least this long brings the next wait back to the restart delay</translation>
    </message>
    <message>
        <source>从不</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>何时重启</source>
        <translation>Restart when</translation>
    </message>
    <message>
        <source>每次退出后</source>
        <translation>After every exit</translation>
    </message>
    <message>
        <source>仅在失败后（退出代码不为 0、崩溃或无法启动）</source>
        <translation>Only after a failure (exit code not 0, a crash, or a failed start)</translation>
    </message>
    <message>
        <source>放弃重启</source>
        <translation>Give up</translation>
    </message>
    <message>
        <source>在放弃窗口内退出这么多次，就不再重启，直到再次打开开关</source>
        <translation>After this many exits within the give-up window, no more restarts until the switch is turned on again</translation>
    </message>
    <message>
        <source> 次退出后</source>
        <translation> exits</translation>
    </message>
    <message>
        <source>放弃窗口</source>
        <translation>Give-up window</translation>
    </message>
    <message>
        <source>放弃重启所数的时间范围</source>
        <translation>The time over which exits are counted for giving up</translation>
    </message>
    <message>
        <source>自打开开关起</source>
        <translation>Since the switch was turned on</translation>
    </message>
    <message>
        <source> 毫秒内</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>修改服务</source>
        <translation>Edit service</translation>
    </message>
    <message>
        <source>环境变量第 %1 行没有名称</source>
        <translation>Line %1 of the environment has no name</translation>
    </message>
    <message>
        <source>环境变量 %1 写了两次</source>
        <translation>The environment sets %1 twice</translation>
    </message>
    <message>
        <source>选择应用程序</source>
        <translation>Choose a program</translation>
    </message>
    <message>
        <source>请输入服务名称和程序路径</source>
        <translation>Enter the service name and the program</translation>
    </message>
    <message>
        <source>选择工作目录</source>
        <translation>Choose the working folder</translation>
    </message>
    <message>
        <source>停止信号</source>
        <translation>Stop signal</translation>
    </message>
    <message>
        <source>停止时用它请求程序退出（例如 postgres 用 SIGINT，nginx 用 SIGQUIT 正常退出）；停止超时后仍结束整个进程树</source>
        <translation>A stop asks the program to end with it (postgres ends cleanly on SIGINT, nginx on SIGQUIT); once the stop timeout has passed the whole process tree is ended all the same</translation>
    </message>
    <message>
        <source>（默认）</source>
        <translation> (default)</translation>
    </message>
    <message>
        <source>（仅在失败后，见高级：何时重启）</source>
        <translation>(after a failure only; see Advanced: Restart when)</translation>
    </message>
    <message>
        <source>（每次退出后，见高级：何时重启）</source>
        <translation>(after every end; see Advanced: Restart when)</translation>
    </message>
    <message>
        <source>程序运行在它自己的伪终端上（200×50）：像 python、C 程序那样每打印一行就输出，需要终端的程序也能运行；颜色显示在日志页上，日志文件仍为纯文本</source>
        <translation>The program runs on a pseudo-terminal of its own (200×50): like python or C programs on a terminal it prints each line as it goes, and programs that need a terminal run; colours show on the log page, the log files stay plain text</translation>
    </message>
    <message>
        <source>在终端中运行（tty）</source>
        <translation>Run in a terminal (tty)</translation>
    </message>
    <message>
        <source>依赖的服务</source>
        <translation>Depends on</translation>
    </message>
    <message>
        <source>勾选的服务先启动并就绪后，本服务才启动；停止它们之前先停止本服务</source>
        <translation>The checked services start and get ready before this one starts; this one stops before they do</translation>
    </message>
    <message>
        <source>就绪检查</source>
        <translation>Ready check</translation>
    </message>
    <message>
        <source>如何判断程序已就绪；就绪之前服务显示为“启动中”，依赖它的服务等待它</source>
        <translation>How to know the program is ready; until then the service shows as “starting” and its dependents wait</translation>
    </message>
    <message>
        <source>无（启动即就绪）</source>
        <translation>None (ready once started)</translation>
    </message>
    <message>
        <source>TCP 连接</source>
        <translation>TCP connection</translation>
    </message>
    <message>
        <source>HTTP 请求</source>
        <translation>HTTP request</translation>
    </message>
    <message>
        <source>输出行匹配</source>
        <translation>Output line matches</translation>
    </message>
    <message>
        <source>运行程序</source>
        <translation>Run a program</translation>
    </message>
    <message>
        <source>固定延时</source>
        <translation>Fixed delay</translation>
    </message>
    <message>
        <source>就绪目标</source>
        <translation>Ready target</translation>
    </message>
    <message>
        <source>TCP：主机:端口；HTTP：http:// 开头的网址；输出行：正则表达式</source>
        <translation>TCP: host:port; HTTP: a URL starting with http://; output line: a regular expression</translation>
    </message>
    <message>
        <source>就绪程序</source>
        <translation>Ready program</translation>
    </message>
    <message>
        <source>程序及其参数，每行一个；退出代码为 0 即就绪</source>
        <translation>The program and its arguments, one a line; exit code 0 means ready</translation>
    </message>
    <message>
        <source>就绪状态码</source>
        <translation>Ready status</translation>
    </message>
    <message>
        <source>HTTP 回答这个状态码即就绪</source>
        <translation>Ready when HTTP answers with this status</translation>
    </message>
    <message>
        <source>就绪延时</source>
        <translation>Ready delay</translation>
    </message>
    <message>
        <source>启动后过这么久即就绪</source>
        <translation>Ready this long after the start</translation>
    </message>
    <message>
        <source>就绪超时</source>
        <translation>Ready timeout</translation>
    </message>
    <message>
        <source>这么久仍未就绪即为启动失败，按重启策略处理</source>
        <translation>Not ready by then is a failed start, handled by the restart policy</translation>
    </message>
    <message>
        <source>健康检查</source>
        <translation>Health check</translation>
    </message>
    <message>
        <source>就绪后定期检查；连续失败达到次数即为“不健康”</source>
        <translation>Checked regularly once ready; that many failures in a row make it “unhealthy”</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>检查目标</source>
        <translation>Check target</translation>
    </message>
    <message>
        <source>TCP：主机:端口；HTTP：http:// 开头的网址</source>
        <translation>TCP: host:port; HTTP: a URL starting with http://</translation>
    </message>
    <message>
        <source>检查程序</source>
        <translation>Check program</translation>
    </message>
    <message>
        <source>程序及其参数，每行一个；退出代码为 0 即健康</source>
        <translation>The program and its arguments, one a line; exit code 0 means healthy</translation>
    </message>
    <message>
        <source>检查状态码</source>
        <translation>Check status</translation>
    </message>
    <message>
        <source>HTTP 回答这个状态码即健康</source>
        <translation>Healthy when HTTP answers with this status</translation>
    </message>
    <message>
        <source>检查间隔</source>
        <translation>Check interval</translation>
    </message>
    <message>
        <source>一次检查结束到下一次开始</source>
        <translation>From the end of one check to the start of the next</translation>
    </message>
    <message>
        <source>检查超时</source>
        <translation>Check timeout</translation>
    </message>
    <message>
        <source>一次检查这么久未完成即为失败</source>
        <translation>A check not done by then has failed</translation>
    </message>
    <message>
        <source>连续失败</source>
        <translation>Failures</translation>
    </message>
    <message>
        <source>连续失败这么多次即为不健康</source>
        <translation>This many failures in a row make it unhealthy</translation>
    </message>
    <message>
        <source> 次后不健康</source>
        <translation> in a row: unhealthy</translation>
    </message>
    <message>
        <source>不健康时用停止信号和停止超时重启它</source>
        <translation>Restarted through its stop signal and stop timeout when unhealthy</translation>
    </message>
    <message>
        <source>不健康时重启</source>
        <translation>Restart when unhealthy</translation>
    </message>
    <message>
        <source>%1（不存在的服务）</source>
        <translation>%1 (no such service)</translation>
    </message>
    <message>
        <source>正则表达式，例如 listening on</source>
        <translation>A regular expression, e.g. listening on</translation>
    </message>
    <message>
        <source>%1：地址应为“主机:端口”，端口为 1 到 65535</source>
        <translation>%1: the address must be “host:port”, with a port from 1 to 65535</translation>
    </message>
    <message>
        <source>%1：网址应以 http:// 开头，并写明主机</source>
        <translation>%1: the URL must start with http:// and name a host</translation>
    </message>
    <message>
        <source>%1：请输入要匹配的正则表达式</source>
        <translation>%1: enter the regular expression to match</translation>
    </message>
    <message>
        <source>%1：正则表达式无效（%2）</source>
        <translation>%1: the regular expression is not valid (%2)</translation>
    </message>
    <message>
        <source>%1：请输入要运行的程序</source>
        <translation>%1: enter the program to run</translation>
    </message>
</context>
<context>
    <name>CAppItemWidget</name>
    <message>
        <source>最近两分钟的 CPU（绿）和内存（蓝）</source>
        <translation>CPU (green) and memory (blue) over the last two minutes</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>正在停止，等待程序退出</source>
        <translation>Stopping, waiting for the program to end</translation>
    </message>
    <message>
        <source>CPU 时间 </source>
        <translation>CPU time </translation>
    </message>
</context>
<context>
    <name>ExitAlerts</name>
    <message>
        <source>，共退出 %1 次</source>
        <translation>, %1 exits in all</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>，已放弃重启</source>
        <translation>, gave up restarting</translation>
    </message>
    <message>
        <source>服务已放弃重启：%1</source>
        <translation>Service gave up restarting: %1</translation>
    </message>
    <message>
        <source>服务未能启动：%1</source>
        <translation>Service failed to start: %1</translation>
    </message>
    <message>
        <source>服务意外退出：%1</source>
        <translation>Service ended unexpectedly: %1</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>还有 %1 个服务</source>
        <translation>and %1 more services</translation>
    </message>
    <message>
        <source>%1 个服务意外退出</source>
        <translation>%1 services ended unexpectedly</translation>
    </message>
</context>
<context>
    <name>Hostdesk</name>
    <message>
        <source>正则表达式无效</source>
        <translation>Invalid regular expression</translation>
    </message>
    <message>
        <source>%1 条匹配</source>
        <translation>%1 matches</translation>
    </message>
    <message>
        <source>已暂停 · %1 条新日志</source>
        <translation>Paused · %1 new lines</translation>
    </message>
    <message>
        <source>服务中心正在启动，端口 %1</source>
        <translation>Service center starting, port %1</translation>
    </message>
    <message>
        <source>服务中心已在端口 %1 监听</source>
        <translation>Service center listening on port %1</translation>
    </message>
    <message>
        <source>服务中心无法在端口 %1 监听：%2</source>
        <translation>Service center cannot listen on port %1: %2</translation>
    </message>
    <message>
        <source>服务中心已停止，端口 %1</source>
        <translation>Service center stopped, port %1</translation>
    </message>
    <message>
        <source>配置文件加载失败</source>
        <translation>The configuration file could not be loaded</translation>
    </message>
    <message>
        <source>服务中心</source>
        <translation>Services</translation>
    </message>
    <message>
        <source>日志中心</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source> 正在运行</source>
        <translation> is running</translation>
    </message>
    <message>
        <source>警告：登录密码使用内置默认密钥加密</source>
        <translation>Warning: login passwords are enciphered with the built-in default key</translation>
    </message>
    <message>
        <source>%1 运行中，%2 失败</source>
        <translation>%1 running, %2 failed</translation>
    </message>
    <message>
        <source>全部服务</source>
        <translation>All services</translation>
    </message>
    <message>
        <source>该服务还没有日志文件：%1</source>
        <translation>This service has no log file yet: %1</translation>
    </message>
    <message>
        <source>日志目录无法写入：%1（%2），服务的输出行不会被保存</source>
        <translation>The logs folder cannot be written: %1 (%2); the services&apos; output lines are not saved</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>确认停止服务并退出程序?</source>
        <translation>Stop the services and quit?</translation>
    </message>
    <message>
        <source>选择应用程序</source>
        <translation>Choose a program</translation>
    </message>
    <message>
        <source>配置文件保存失败</source>
        <translation>The configuration file could not be saved</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>确实要删除“%1”吗?</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>开机启动添加失败，请以管理员权限运行</source>
        <translation>Could not start at logon; run as administrator</translation>
    </message>
    <message>
        <source>开机启动删除失败，请以管理员权限运行</source>
        <translation>Could not stop starting at logon; run as administrator</translation>
    </message>
</context>
<context>
    <name>HostdeskClass</name>
    <message>
        <source>Tendwell v1.0</source>
        <translation>Tendwell v1.0</translation>
    </message>
    <message>
        <source>开机自动运行</source>
        <translation>Start at logon</translation>
    </message>
    <message>
        <source>启动所有未运行的服务</source>
        <translation>Start every service that is not running</translation>
    </message>
    <message>
        <source>全部启动</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>同时停止所有服务，每个服务按它自己的停止超时</source>
        <translation>Stop every service at once, each within its own stop timeout</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop all</translation>
    </message>
    <message>
        <source>添加应用</source>
        <translation>Add service</translation>
    </message>
    <message>
        <source>只看一个服务的日志</source>
        <translation>Show one service&apos;s log only</translation>
    </message>
    <message>
        <source>搜索日志</source>
        <translation>Search the log</translation>
    </message>
    <message>
        <source>正则</source>
        <translation>Regex</translation>
    </message>
    <message>
        <source>区分大小写</source>
        <translation>Match case</translation>
    </message>
    <message>
        <source>只显示与搜索匹配的行</source>
        <translation>Show only the lines that match the search</translation>
    </message>
    <message>
        <source>只显示匹配</source>
        <translation>Only matches</translation>
    </message>
    <message>
        <source>上一个</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>回到最新</source>
        <translation>Back to newest</translation>
    </message>
    <message>
        <source>跟随最新的日志；向上滚动时暂停</source>
        <translation>Follow the newest lines; scrolling up pauses</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>复制选中行</source>
        <translation>Copy selected lines</translation>
    </message>
    <message>
        <source>历史日志</source>
        <translation>History</translation>
    </message>
    <message>
        <source>打开日志文件</source>
        <translation>Open log file</translation>
    </message>
    <message>
        <source>打开日志目录</source>
        <translation>Open logs folder</translation>
    </message>
    <message>
        <source>清空日志</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>重新加载配置</source>
        <translation>Reload configuration</translation>
    </message>
    <message>
        <source>重新读取 etc/service.conf：新服务出现，删除的服务停止并移除，修改在下次启动时生效</source>
        <translation>Read etc/service.conf again: new services appear, removed ones stop and go, changes take effect at the next start</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>属性</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>主页</source>
        <translation>Home page</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>LogHistoryDialog</name>
    <message>
        <source>历史日志</source>
        <translation>History</translation>
    </message>
    <message>
        <source>搜索全部历史</source>
        <translation>Search the whole history</translation>
    </message>
    <message>
        <source>正则</source>
        <translation>Regex</translation>
    </message>
    <message>
        <source>区分大小写</source>
        <translation>Match case</translation>
    </message>
    <message>
        <source>上一个</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>复制选中行</source>
        <translation>Copy selected lines</translation>
    </message>
    <message>
        <source>历史日志 - %1</source>
        <translation>History - %1</translation>
    </message>
    <message>
        <source>%1 行，来自 %2</source>
        <translation>%1 lines, from %2</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>确 定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>ServiceListHeader</name>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>已运行</source>
        <translation>Uptime</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Restarts</translation>
    </message>
    <message>
        <source>内存</source>
        <translation>Memory</translation>
    </message>
</context>
<context>
    <name>StateBadge</name>
    <message>
        <source>上次</source>
        <translation>Last: </translation>
    </message>
    <message>
        <source>最后的输出：
</source>
        <translation>Last output:
</translation>
    </message>
    <message>
        <source>等待依赖：%1</source>
        <translation>Waiting for: %1</translation>
    </message>
    <message>
        <source>健康检查连续失败 %1 次</source>
        <translation>Health check failed %1 times in a row</translation>
    </message>
    <message>
        <source>健康检查连续失败 %1 次：%2</source>
        <translation>Health check failed %1 times in a row: %2</translation>
    </message>
</context>
<context>
    <name>StatusText</name>
    <message>
        <source>正在启动</source>
        <translation>Starting</translation>
    </message>
    <message>
        <source>运行中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>%1 秒后重启</source>
        <translation>Restart in %1 s</translation>
    </message>
    <message>
        <source>已放弃</source>
        <translation>Gave up</translation>
    </message>
    <message>
        <source>启动失败</source>
        <translation>Failed to start</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>%1 天 %2:%3</source>
        <translation>%1 d %2:%3</translation>
    </message>
    <message>
        <source>退出代码 %1</source>
        <translation>exit code %1</translation>
    </message>
    <message>
        <source>（崩溃）</source>
        <translation> (crashed)</translation>
    </message>
    <message>
        <source>，%1 秒后重试</source>
        <translation>, retried in %1 s</translation>
    </message>
    <message>
        <source>找不到程序</source>
        <translation>program not found</translation>
    </message>
    <message>
        <source>程序不可执行</source>
        <translation>program not executable</translation>
    </message>
    <message>
        <source>不是本机能运行的程序</source>
        <translation>not a program for this machine</translation>
    </message>
    <message>
        <source>工作目录不存在</source>
        <translation>working folder missing</translation>
    </message>
    <message>
        <source>无法启动</source>
        <translation>could not be started</translation>
    </message>
    <message>
        <source>启动失败：%1</source>
        <translation>Failed to start: %1</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>退出代码 %1（已停止）</source>
        <translation>exit code %1 (stopped)</translation>
    </message>
    <message>
        <source>等待依赖</source>
        <translation>Waiting for dependencies</translation>
    </message>
    <message>
        <source>不健康</source>
        <translation>Unhealthy</translation>
    </message>
    <message>
        <source>等待 %1</source>
        <translation>Waiting for %1</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>全部启动</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop all</translation>
    </message>
    <message>
        <source>重新加载配置</source>
        <translation>Reload configuration</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
</context>
</TS>
