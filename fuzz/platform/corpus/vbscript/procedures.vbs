Option Explicit
Dim a(3)
Sub Main
  For i = 1 To 3 : a(i) = i * 2 : Next
  If a(1) > 1 Then MsgBox "x" & _
    a(1) Else MsgBox "y"
End Sub
