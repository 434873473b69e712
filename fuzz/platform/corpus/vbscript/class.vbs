Class C
  Public Default Property Get V()
    V = 1
  End Property
End Class
Select Case x
Case 1, 2
Case Else
End Select
With o
 .a = &HFF
End With
