program dfmgen;
{$mode objfpc}{$H+}
uses Classes, SysUtils;
var src, bin, txt: TStream; mode: string;
begin
  mode := ParamStr(1);
  src := TFileStream.Create(ParamStr(2), fmOpenRead);
  bin := TFileStream.Create(ParamStr(3), fmCreate);
  try
    if mode = 'res' then ObjectTextToResource(src, bin)
    else ObjectTextToBinary(src, bin);
  finally
    bin.Free; src.Free;
  end;
  bin := TFileStream.Create(ParamStr(3), fmOpenRead);
  txt := TFileStream.Create(ParamStr(4), fmCreate);
  try
    if mode = 'res' then ObjectResourceToText(bin, txt)
    else ObjectBinaryToText(bin, txt);
  finally
    txt.Free; bin.Free;
  end;
end.
