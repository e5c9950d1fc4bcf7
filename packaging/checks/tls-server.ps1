# The check kit's TLS server on 127.0.0.1, for the rows of the agent's certificate
# checks (Windows PowerShell 5.1, Windows 10 and Server 2016 or later):
#   powershell -NoProfile -ExecutionPolicy Bypass -File tls-server.ps1 -Folder DIR
# Makes two CAs and two server certificates signed by the first (one for 127.0.0.1,
# one for another name) in the current user's certificate store, writes the CAs
# as ca1.pem and ca2.pem (and ca1.cer) into DIR, and serves on three loopback ports
# written to DIR\ports.txt ("good other metadata"): TLS with the certificate for
# 127.0.0.1, TLS with the one for another name, and plain HTTP for the instance
# metadata. Every request gets a 200 answer: the metadata port's is a uuid, the
# others' {"returnCode":0}. A served request's first line is appended to
# DIR\served-<port name>.txt, a refused handshake's reason to DIR\refused-<name>.txt.
# Ends when DIR\stop.txt appears, or after ten minutes, removes its certificates
# from the store and writes DIR\ended.txt.
param([Parameter(Mandatory = $true)][string]$Folder)
$ErrorActionPreference = 'Stop'

$store = 'Cert:\CurrentUser\My'
$made = @()
function New-CheckCertificate([string]$Subject, [string[]]$Extensions, [string[]]$Usage, $Signer) {
    $options = @{
        Subject = $Subject; CertStoreLocation = $store; NotAfter = (Get-Date).AddDays(1); KeyUsage = $Usage
        KeyExportPolicy = 'Exportable'; KeyAlgorithm = 'RSA'; KeyLength = 2048; TextExtension = $Extensions
    }
    if ($Signer) { $options.Signer = $Signer }
    $certificate = New-SelfSignedCertificate @options
    $script:made += $certificate.Thumbprint
    return $certificate
}
function Write-Pem($Certificate, [string]$Path) {
    $text = "-----BEGIN CERTIFICATE-----`r`n" +
        [Convert]::ToBase64String($Certificate.RawData, 'InsertLineBreaks') + "`r`n-----END CERTIFICATE-----`r`n"
    [IO.File]::WriteAllText($Path, $text, [Text.Encoding]::ASCII)
}

# Reads one request: the header up to its blank line, then Content-Length bytes.
function Read-Request($Stream) {
    $bytes = New-Object System.Collections.Generic.List[byte]
    $one = New-Object byte[] 1
    while ($true) {
        if ($Stream.Read($one, 0, 1) -ne 1) { break }
        $bytes.Add($one[0])
        $n = $bytes.Count
        if ($n -ge 4 -and $bytes[$n - 4] -eq 13 -and $bytes[$n - 3] -eq 10 -and $bytes[$n - 2] -eq 13 -and
            $bytes[$n - 1] -eq 10) { break }
        if ($n -gt 65536) { break }
    }
    $header = [Text.Encoding]::ASCII.GetString($bytes.ToArray())
    if ($header -match '(?im)^Content-Length:\s*(\d+)') {
        $left = [int]$Matches[1]
        $body = New-Object byte[] 4096
        while ($left -gt 0) {
            $read = $Stream.Read($body, 0, [Math]::Min($left, $body.Length))
            if ($read -le 0) { break }
            $left -= $read
        }
    }
    return $header
}

try {
    $caExtensions = @('2.5.29.19={critical}{text}ca=1&pathlength=0')
    $caUsage = @('CertSign', 'CRLSign', 'DigitalSignature')
    $ca1 = New-CheckCertificate 'CN=Brimlock Checks CA 1' $caExtensions $caUsage $null
    $ca2 = New-CheckCertificate 'CN=Brimlock Checks CA 2' $caExtensions $caUsage $null
    $serverAuth = '2.5.29.37={text}1.3.6.1.5.5.7.3.1'
    $serverUsage = @('DigitalSignature', 'KeyEncipherment')
    $good = New-CheckCertificate 'CN=127.0.0.1' @('2.5.29.17={text}IPAddress=127.0.0.1', $serverAuth) $serverUsage $ca1
    $other = New-CheckCertificate 'CN=other.example' @('2.5.29.17={text}DNS=other.example', $serverAuth) $serverUsage $ca1
    Write-Pem $ca1 (Join-Path $Folder 'ca1.pem')
    Write-Pem $ca2 (Join-Path $Folder 'ca2.pem')
    [IO.File]::WriteAllBytes((Join-Path $Folder 'ca1.cer'), $ca1.RawData)

    $names = @('good', 'other', 'metadata')
    $listeners = @{}
    foreach ($name in $names) {
        $listener = New-Object Net.Sockets.TcpListener([Net.IPAddress]::Loopback, 0)
        $listener.Start()
        $listeners[$name] = $listener
    }
    $ports = ($names | ForEach-Object { $listeners[$_].LocalEndpoint.Port }) -join ' '
    [IO.File]::WriteAllText((Join-Path $Folder 'ports.tmp'), $ports, [Text.Encoding]::ASCII)
    Move-Item (Join-Path $Folder 'ports.tmp') (Join-Path $Folder 'ports.txt')

    $deadline = (Get-Date).AddMinutes(10)
    while ((Get-Date) -lt $deadline -and -not (Test-Path (Join-Path $Folder 'stop.txt'))) {
        $served = $false
        foreach ($name in $names) {
            if (-not $listeners[$name].Pending()) { continue }
            $served = $true
            $client = $listeners[$name].AcceptTcpClient()
            try {
                $client.ReceiveTimeout = 10000
                $client.SendTimeout = 10000
                $stream = $client.GetStream()
                if ($name -ne 'metadata') {
                    $ssl = New-Object Net.Security.SslStream($stream, $false)
                    $certificate = if ($name -eq 'good') { $good } else { $other }
                    $ssl.AuthenticateAsServer($certificate, $false, [Security.Authentication.SslProtocols]::Tls12, $false)
                    $stream = $ssl
                }
                $header = Read-Request $stream
                $body = if ($name -eq 'metadata') { 'checks-uuid' } else { '{"returnCode":0}' }
                $answer = "HTTP/1.1 200 OK`r`nContent-Type: application/json`r`nContent-Length: $($body.Length)`r`n" +
                    "Connection: close`r`n`r`n$body"
                $out = [Text.Encoding]::ASCII.GetBytes($answer)
                $stream.Write($out, 0, $out.Length)
                $stream.Flush()
                Add-Content -Path (Join-Path $Folder "served-$name.txt") -Value ($header -split "`r`n")[0]
            } catch {
                Add-Content -Path (Join-Path $Folder "refused-$name.txt") -Value $_.Exception.Message
            } finally {
                $client.Close()
            }
        }
        if (-not $served) { Start-Sleep -Milliseconds 50 }
    }
    foreach ($listener in $listeners.Values) { $listener.Stop() }
} finally {
    foreach ($thumbprint in $made) { Remove-Item -Path "$store\$thumbprint" -DeleteKey -ErrorAction SilentlyContinue }
    [IO.File]::WriteAllText((Join-Path $Folder 'ended.txt'), 'ended', [Text.Encoding]::ASCII)
}
