{ Pascal sample }
program Demo;
var
	i: Integer;  // tab-indented
begin
  for i := 1 to 10 do
    WriteLn('Line ', i);
end.
