' VBScript sample
Dim x
x = 10
If x > 5 Then
  MsgBox "big"
End If
