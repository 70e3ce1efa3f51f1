; DOSLOCK.COM: a DOS node for the tests that share a world with the nightly
; program from inside a DOS emulator. It follows the lock rule of the DOS
; programs of a BBS, written here on its own:
;
;   the lock of a data file is the file's name with its last character
;   replaced by X (ORPHAN.DAT -> ORPHAN.DAX). Look whether the lock exists
;   (find-first); while it does, wait a second and look again, three times
;   at most; then create it with truncate (empty: DOS nodes write nothing
;   into their locks), make the change, delete the lock.
;
; A look that still finds the lock after the third wait takes the lock over
; (it is created all the same), as the DOS programs did; that is counted.
;
; Run with the world's folder as the current directory (the folders LORD\
; and ORPHAN\ below it) and a folder of the node's own as drive D:, which
; holds the files through which the test steers it:
;
;   DOSLOCK player hold
;
; It makes D:\READY.FLG, then rounds until D:\STOP.FLG can be opened (a
; look at the start of each round); each round is
;   - a locked increment of the orphanage total, the 16-bit word at the
;     start of ORPHAN\ORPHAN.DAT,
;   - a locked increment of the 16-bit kids field (offset 210 of the
;     236-byte record) of one player record of LORD\PLAYER.DAT: record
;     player + (round mod 8), so that eight records in a row get the rounds
;     in turn,
; each read, then held 0 to `hold` clock ticks (a tick is 1/18.2 s; the
; count drawn anew for each hold, the same sequence in every run), then
; written back and closed, the lock held meanwhile.
;
; While D:\PAUSE.FLG can be opened at the start of a round, it makes no
; round: it makes D:\PAUSED.FLG (it holds no lock then), looks again at
; every clock tick, and deletes D:\PAUSED.FLG once PAUSE.FLG is gone.
;
; At the end it writes D:\COUNTS.TXT:
;
;   rounds=N        rounds made whole (both increments written)
;   waits=N         waits of a second because a look found the lock standing
;   takeovers=N     locks it created while they still stood after three waits
;   gone=N          locks of its own it found deleted when it went to delete
;                   them (another program had deleted them meanwhile)
;   error=TEXT      the step that failed ("none" when none did)
;
; and ends with status 0, or 1 after a failed step (the rounds stop there).
; After 16000 rounds it makes no more (with the children the nights move in,
; the 16-bit total would run past its 32767) and only waits for STOP.FLG.

        cpu     8086
        org     100h

record_size     equ     236
kids_offset     equ     210
players_turn    equ     8
max_rounds      equ     16000
ticks_per_wait  equ     19              ; 19 ticks: just over a second

start:
        cld
        mov     si, 81h                 ; the command tail
        call    read_number
        mov     [player], ax
        call    read_number
        mov     [hold], ax
        mov     dx, dta                 ; the find-first results go here, not
        mov     ah, 1Ah                 ; over the command tail
        int     21h

        mov     dx, ready_name
        call    create_empty
        jc      fail_ready

round:
        mov     dx, stop_name           ; a STOP.FLG that opens ends the rounds
        call    file_there
        jnc     finish
        mov     dx, pause_name
        call    file_there
        jc      .go
        mov     dx, paused_name         ; paused, between two rounds
        call    create_empty
        jc      fail_pause
.paused:
        mov     cx, 1
        call    wait_ticks
        mov     dx, pause_name
        call    file_there
        jnc     .paused
        mov     dx, paused_name
        mov     ah, 41h
        int     21h
        jc      fail_pause
.go:
        cmp     word [rounds], max_rounds
        jb      .inc
        mov     cx, 1                   ; enough rounds: wait for the stop
        call    wait_ticks
        jmp     round
.inc:
        ; the total
        mov     word [pos_lo], 0
        mov     word [pos_hi], 0
        mov     si, orphan_lock
        mov     di, orphan_name
        call    locked_increment
        jc      fail_step
        ; the player's kids: record player + rounds mod 8
        mov     ax, [rounds]
        and     ax, players_turn - 1
        add     ax, [player]
        mov     cx, record_size
        mul     cx                      ; DX:AX = record * 236
        add     ax, kids_offset
        adc     dx, 0
        mov     [pos_lo], ax
        mov     [pos_hi], dx
        mov     si, player_lock
        mov     di, player_name
        call    locked_increment
        jc      fail_step
        inc     word [rounds]
        jmp     round

fail_ready:
        mov     word [error], err_ready
        jmp     finish
fail_pause:
        mov     word [error], err_pause
        jmp     finish
fail_step:
        mov     [error], ax
finish:
        call    write_counts
        mov     al, 0
        cmp     word [error], err_none
        je      .quit
        mov     al, 1
.quit:
        mov     ah, 4Ch
        int     21h

; locked_increment: the 16-bit word at pos_hi:pos_lo of the file named at
; DI raised by one, under the lock named at SI. CF set and AX the error's
; text on a failure (the lock is deleted all the same once it was made).
locked_increment:
        call    take_lock
        jc      .ret
        mov     dx, di
        mov     ax, 3D02h               ; read and write
        int     21h
        mov     bp, err_open
        jc      .drop
        mov     bx, ax
        call    seek
        mov     bp, err_seek
        jc      .close
        mov     dx, word_buf
        mov     cx, 2
        mov     ah, 3Fh
        int     21h
        mov     bp, err_read
        jc      .close
        cmp     ax, 2
        jne     .close
        call    next_hold
        call    wait_ticks
        inc     word [word_buf]
        call    seek
        mov     bp, err_seek
        jc      .close
        mov     dx, word_buf
        mov     cx, 2
        mov     ah, 40h
        int     21h
        mov     bp, err_write
        jc      .close
        cmp     ax, 2
        jne     .close
        mov     ah, 3Eh                 ; the close hands the bytes over
        int     21h
        mov     bp, err_close
        jc      .drop
        mov     bp, err_none
        jmp     .drop
.close:
        mov     ah, 3Eh
        int     21h
.drop:
        mov     dx, si                  ; delete the lock; one already gone
        mov     ah, 41h                 ; (deleted by another program) is
        int     21h                     ; counted, as a DOS program would
        jnc     .dropped                ; shrug it off
        inc     word [gone]
.dropped:
        mov     ax, bp
        cmp     bp, err_none
        je      .ret                    ; CF clear from the compare
        stc
.ret:
        ret

; take_lock: the lock named at SI looked for up to four times, a wait of a
; second after each look that finds it, then created empty. CF set and AX
; the error's text when it cannot be created.
take_lock:
        mov     byte [looks], 0
.look:
        mov     dx, si
        xor     cx, cx                  ; plain files
        mov     ah, 4Eh                 ; find first
        int     21h
        jc      .make                   ; not there
        cmp     byte [looks], 3
        jae     .take_over
        inc     byte [looks]
        inc     word [waits]
        mov     cx, ticks_per_wait
        call    wait_ticks
        jmp     .look
.take_over:
        inc     word [takeovers]
.make:
        mov     dx, si
        call    create_empty
        jnc     .ret
        mov     ax, err_lock
.ret:
        ret

; file_there: CF clear when the file named at DX can be opened (it is
; closed again at once).
file_there:
        mov     ax, 3D00h
        int     21h
        jc      .ret
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        clc
.ret:
        ret

; create_empty: the file named at DX created (truncated when it is there)
; and closed. CF set on a failure.
create_empty:
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .ret
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
.ret:
        ret

; next_hold: CX = the clock ticks of the next hold, 0 to hold, drawn from a
; 16-bit linear congruential sequence (the same in every run).
next_hold:
        mov     ax, [seed]
        mov     cx, 25173
        mul     cx
        add     ax, 13849
        mov     [seed], ax
        mov     al, ah                  ; its high byte, the better half
        xor     ah, ah
        mov     cx, [hold]
        inc     cx
        xor     dx, dx
        div     cx
        mov     cx, dx
        ret

; seek: handle BX to pos_hi:pos_lo from the start.
seek:
        mov     cx, [pos_hi]
        mov     dx, [pos_lo]
        mov     ax, 4200h
        int     21h
        ret

; wait_ticks: waits until the BIOS tick count has moved CX times.
wait_ticks:
        jcxz    .ret
        push    es
        push    ax
        push    bx
        mov     ax, 40h
        mov     es, ax
        mov     bx, [es:6Ch]
.w:
        sti
        hlt
        mov     ax, [es:6Ch]
        sub     ax, bx
        cmp     ax, cx
        jb      .w
        pop     bx
        pop     ax
        pop     es
.ret:
        ret

; read_number: a decimal number from the text at SI (blanks before it
; skipped), in AX; SI is left after it. No digits: 0.
read_number:
        xor     ax, ax
        mov     cx, 10
.blank:
        cmp     byte [si], ' '
        jne     .digit
        inc     si
        jmp     .blank
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .ret
        mul     cx
        xor     bh, bh
        add     ax, bx
        inc     si
        jmp     .digit
.ret:
        ret

; write_counts: COUNTS.TXT made anew with the counts and the error.
write_counts:
        mov     di, text
        mov     si, key_rounds
        mov     ax, [rounds]
        call    put_count
        mov     si, key_waits
        mov     ax, [waits]
        call    put_count
        mov     si, key_takeovers
        mov     ax, [takeovers]
        call    put_count
        mov     si, key_gone
        mov     ax, [gone]
        call    put_count
        mov     si, key_error
        call    put_text
        mov     si, [error]
        call    put_text
        mov     ax, 0A0Dh
        stosw
        mov     dx, counts_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .ret
        mov     bx, ax
        mov     dx, text
        mov     cx, di
        sub     cx, text
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.ret:
        ret

; put_text: the zero-ended text at SI copied to DI.
put_text:
        lodsb
        or      al, al
        jz      .ret
        stosb
        jmp     put_text
.ret:
        ret

; put_count: the key at SI, then AX in decimal and CR LF, at DI.
put_count:
        push    ax
        call    put_text
        pop     ax
        mov     bx, 10
        xor     cx, cx
.div:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        or      ax, ax
        jnz     .div
.out:
        pop     ax
        add     al, '0'
        stosb
        loop    .out
        mov     ax, 0A0Dh
        stosw
        ret

ready_name      db      'D:\READY.FLG', 0
stop_name       db      'D:\STOP.FLG', 0
pause_name      db      'D:\PAUSE.FLG', 0
paused_name     db      'D:\PAUSED.FLG', 0
counts_name     db      'D:\COUNTS.TXT', 0
orphan_name     db      'ORPHAN\ORPHAN.DAT', 0
orphan_lock     db      'ORPHAN\ORPHAN.DAX', 0
player_name     db      'LORD\PLAYER.DAT', 0
player_lock     db      'LORD\PLAYER.DAX', 0
key_rounds      db      'rounds=', 0
key_takeovers   db      'takeovers=', 0
key_waits       db      'waits=', 0
key_gone        db      'gone=', 0
key_error       db      'error=', 0
err_none        db      'none', 0
err_ready       db      'READY.FLG not made', 0
err_pause       db      'PAUSED.FLG not made or deleted', 0
err_lock        db      'lock not made', 0
err_open        db      'data file not opened', 0
err_seek        db      'seek failed', 0
err_read        db      'short read', 0
err_write       db      'short write', 0
err_close       db      'close failed', 0

error           dw      err_none
rounds          dw      0
takeovers       dw      0
waits           dw      0
gone            dw      0
player          dw      0
hold            dw      0
seed            dw      1
pos_lo          dw      0
pos_hi          dw      0
word_buf        dw      0
looks           db      0

        section .bss
dta             resb    128
text            resb    256
