# A small window that says an update is being installed. It closes when the new
# version of the program is running again, or when the time limit has passed.
param(
  [string]$AppPath,
  [string]$AppProcessName,
  [int]$OldAppProcessId,
  [string]$Version,
  [int]$TimeoutSeconds = 180
)

Add-Type -AssemblyName System.Windows.Forms

$form = New-Object System.Windows.Forms.Form
$form.Text = "Zorvik"
$form.Width = 360
$form.Height = 120
$form.StartPosition = "CenterScreen"
$form.FormBorderStyle = "FixedDialog"
$form.TopMost = $true
$form.ControlBox = $false

$label = New-Object System.Windows.Forms.Label
$label.Text = "正在更新到 $Version，请稍候……"
$label.AutoSize = $true
$label.Left = 20
$label.Top = 30
$form.Controls.Add($label)

$deadline = (Get-Date).AddSeconds($TimeoutSeconds)
$timer = New-Object System.Windows.Forms.Timer
$timer.Interval = 1000
$timer.Add_Tick({
  $oldRunning = Get-Process -Id $OldAppProcessId -ErrorAction SilentlyContinue
  $newRunning = Get-Process -Name $AppProcessName -ErrorAction SilentlyContinue |
    Where-Object { $_.Id -ne $OldAppProcessId }
  if ((-not $oldRunning -and $newRunning) -or (Get-Date) -gt $deadline) {
    $timer.Stop()
    $form.Close()
  }
})
$timer.Start()

[void]$form.ShowDialog()
