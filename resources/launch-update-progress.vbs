' Starts the update progress window (update-progress.ps1) without a console window.
' Arguments: <progress script> -AppPath <path> -AppProcessName <name>
'            -OldAppProcessId <pid> -Version <version> -TimeoutSeconds <seconds>
Option Explicit

Dim args, shell, command, i
Set args = WScript.Arguments
If args.Count < 1 Then WScript.Quit 1

Function Quote(text)
  Quote = """" & Replace(text, """", """""") & """"
End Function

command = "powershell.exe -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File " & Quote(args(0))
For i = 1 To args.Count - 1
  command = command & " " & Quote(args(i))
Next

Set shell = CreateObject("WScript.Shell")
' 0: no window for PowerShell itself; False: do not wait for it.
shell.Run command, 0, False
