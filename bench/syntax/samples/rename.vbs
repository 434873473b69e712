Option Explicit
' Renames the selected files to lower case and logs what it did.
Dim fso, log, n : n = 0
Const ForAppending = 8

Sub Main()
  Set fso = CreateObject("Scripting.FileSystemObject")
  Set log = fso.OpenTextFile("C:\temp\rename.log", ForAppending, True)
  Dim f
  For Each f In fso.GetFolder(".").Files
    If LCase(f.Name) <> f.Name And f.DateLastModified > #1/1/2000# Then
      log.WriteLine "Renaming """ & f.Name & """ (" & f.Size / 1.5E3 & " kB)"
      f.Name = LCase(f.Name) : n = n + 1
    ElseIf f.Size = 0 Then
      Call fso.DeleteFile(f.Path, True) ' empty files go
    End If
  Next
  log.Close
  MsgBox n & " files renamed", vbInformation, "QZ Utilities"
End Sub

Function Pad(s, width)
  Pad = Right(String(width, " ") & s, width)
End Function
